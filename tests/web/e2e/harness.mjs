// What every browser script of the site shares: Debian's Chromium through Playwright, pages that
// fail the run when they leave the site, open a dialog or throw, and the report at the end (exit
// code non-zero with the failed checks listed).
import { chromium } from 'playwright-core';
import process from 'node:process';

export const failures = [];
export const check = (condition, what) => { if (!condition) failures.push(what); };

let current = null; // the page in use, shown when a flow stops

export async function openBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: process.getuid() === 0 ? ['--no-sandbox'] : [],
  });
}

// A page in a context of its own (no cookies of another page), at this size.
export async function newPage(browser, origin, width, height) {
  const context = await browser.newContext({ viewport: { width, height } });
  // Waits end at what the page does; this ceiling only stops a page that never gets there, so it
  // is far beyond what a loaded machine needs (the default is 30 s).
  context.setDefaultTimeout(120000);
  const page = await context.newPage();
  current = page;
  page.on('dialog', async dialog => { failures.push('a dialog opened: ' + dialog.message()); await dialog.dismiss(); });
  page.on('request', request => {
    if (!request.url().startsWith(origin)) failures.push('a request left the site: ' + request.url());
  });
  page.on('pageerror', error => failures.push('script error: ' + error.message));
  return page;
}

export async function signIn(page, base, user, password) {
  await page.goto(base + 'login');
  await page.fill('#user', user);
  await page.fill('#password', password);
  await page.click('form button[type=submit]');
}

// Runs the flows, then reports and exits; a flow that throws is a failure with the page it was on.
export async function runFlows(browser, shots, flows) {
  try {
    await flows();
  } catch (error) {
    failures.push('the flow stopped: ' + error.stack);
    if (current) {
      failures.push(`at ${current.url()}:\n` + (await current.locator('body').innerText().catch(() => '')).slice(0, 2000));
      await current.screenshot({ path: `${shots}/failure.png`, fullPage: true }).catch(() => {});
    }
  } finally {
    await browser.close();
  }
  if (failures.length) {
    console.error(failures.join('\n'));
    process.exit(1);
  }
  console.log('all flows passed');
}
