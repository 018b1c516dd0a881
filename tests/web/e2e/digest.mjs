// A quarantine digest's link in headless Chromium, opened as from a mail client (a browser context
// with no cookie of the site). Arguments: the site's address ("http://host:port/korvane/"), the
// folder for screenshots, and the links as JSON: {salvage, subject, other, tampered, expired}, each
// a token or the whole address as a digest holds it; with "settings": true, jo also turns the
// digest off on the settings page. Confirms the salvage link once, then checks that every other use
// is refused.
import { check, newPage as openPage, openBrowser, runFlows, signIn } from './harness.mjs';
import process from 'node:process';

const [base, shots, linksJson] = process.argv.slice(2);
const links = JSON.parse(linksJson);
const origin = new URL(base).origin;
const browser = await openBrowser();
const newPage = (width, height) => openPage(browser, origin, width, height);
const linkUrl = link => link.startsWith('http') ? link : base + 'digest?t=' + encodeURIComponent(link);
const heading = page => page.locator('h1').first().innerText();
const text = page => page.locator('main').innerText();

async function follow(page, token, status, what) {
  const response = await page.goto(linkUrl(token));
  check(response.status() === status, `${what}: the link's page answered ${response.status()}, not ${status}`);
}

async function confirmOnce(page) {
  await follow(page, links.salvage, 200, 'the salvage link');
  check(await heading(page) === 'Confirm', 'the salvage link does not ask for confirmation');
  check((await text(page)).includes(links.subject), 'the confirmation does not show the message\'s subject');
  await page.screenshot({ path: `${shots}/digest-confirm-desktop.png`, fullPage: true });
  const [answer] = await Promise.all([
    page.waitForResponse(response => response.request().method() === 'POST'),
    page.click('form button[type=submit]'),
  ]);
  await page.waitForLoadState();
  check(answer.status() === 200, `the confirmation answered ${answer.status()}, not 200`);
  check(await heading(page) === 'Salvaged', 'the confirmed link did not salvage: ' + (await text(page)).slice(0, 300));
  await page.screenshot({ path: `${shots}/digest-salvaged-desktop.png`, fullPage: true });
  check((await page.context().cookies()).length === 0, 'following and confirming a link made a session cookie');

  await follow(page, links.salvage, 410, 'the used link');
  check((await text(page)).includes('already been used'), 'the used link is not refused as used');
  check(await page.locator('form button[type=submit]').count() === 0, 'the used link still offers the form');
  await page.screenshot({ path: `${shots}/digest-used-desktop.png`, fullPage: true });
}

async function refusals(page) {
  await follow(page, links.tampered, 403, 'a tampered link');
  check((await text(page)).includes('not one this gateway made'), 'a tampered link is not refused as such');
  await follow(page, links.expired, 410, 'an expired link');
  check((await text(page)).includes('has expired'), 'an expired link is not refused as such');
  check(await page.locator('form button[type=submit]').count() === 0, 'a refused link offers the form');
}

// The confirmation at phone width, without confirming: nothing wider than the screen.
async function phone(page) {
  await follow(page, links.other, 200, 'the other link');
  const [scroll, client] = await page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
  check(scroll <= client, `the confirmation is wider than a phone: ${scroll} > ${client}`);
  await page.screenshot({ path: `${shots}/digest-confirm-phone.png`, fullPage: true });
}

// jo's choice, as the account's values hold it, and turned off through the filtering service.
async function settings(page) {
  await signIn(page, base, 'jo', 'secret');
  await page.waitForURL(/\/quarantine$/);
  await page.click('nav a:has-text("Settings")');
  check(await page.locator('input[name=digest][value="1"]').isChecked(), 'the settings page does not show jo\'s digest on');
  await page.screenshot({ path: `${shots}/settings-desktop.png`, fullPage: true });
  await page.check('input[name=digest][value="0"]');
  await page.click('main form button[type=submit]');
  await page.waitForURL(/\/settings$/);
  check((await page.locator('p.flash').first().innerText()).includes('will no longer come to you'),
    'turning the digest off was not confirmed: ' + (await text(page)).slice(0, 300));
  check(await page.locator('input[name=digest][value="0"]').isChecked(), 'the settings page does not show the digest off');
}

await runFlows(browser, shots, async () => {
  await confirmOnce(await newPage(1280, 800));
  await refusals(await newPage(1280, 800));
  await phone(await newPage(390, 844));
  if (links.settings) await settings(await newPage(1280, 800));
});
