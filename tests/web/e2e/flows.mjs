// The site's flows in headless Chromium. Arguments: the site's address ("http://host:port/korvane/")
// and the folder for screenshots. Exits non-zero with the failed checks listed.
import { check, newPage as openPage, openBrowser, runFlows, signIn as signInAt } from './harness.mjs';
import process from 'node:process';

const [base, shots] = process.argv.slice(2);
const origin = new URL(base).origin;
const browser = await openBrowser();
const newPage = (width, height) => openPage(browser, origin, width, height);

const signIn = (page, user, password) => signInAt(page, base, user, password);

// Reloads the status page until it shows `state` (a service takes a moment to start or stop). The
// ceiling is reached only when the service never gets there, so it is far beyond what a loaded
// machine needs.
async function waitForState(page, state) {
  let shown = '';
  for (const ceiling = Date.now() + 60000; Date.now() < ceiling;) {
    await page.goto(base + 'admin/status');
    shown = await page.locator('p.status').innerText();
    if (shown === state) return;
    await page.waitForTimeout(250);
  }
  check(false, `the status page shows "${shown}", not "${state}"`);
}

const flash = page => page.locator('p.flash').first().innerText().catch(() => '');
const senders = page => page.locator('td.sender').allInnerTexts();

async function userFlows(page) {
  // The start page leads to the sign-in.
  await page.goto(base);
  await page.waitForURL(/\/login$/);
  await page.screenshot({ path: `${shots}/login-desktop.png`, fullPage: true });

  // A form without its CSRF token is refused.
  const forged = await page.request.post(base + 'login', { form: { user: 'jo', password: 'x' }, maxRedirects: 0 });
  check(forged.status() === 403, `a sign-in without the form's token gave ${forged.status()}, not 403`);

  await signIn(page, 'jo', 'secret');
  await page.waitForURL(/\/quarantine$/);
  check((await page.locator('p.count').innerText()).includes('30 messages'), 'the quarantine does not count 30 messages');
  check((await senders(page))[0] === 'sender30@example.org', 'the newest message is not first');
  await page.screenshot({ path: `${shots}/quarantine-desktop.png`, fullPage: true });

  // Page through, search over every page, sort by sender.
  await page.click('a[rel=next]');
  check((await page.locator('p.count').innerText()).includes('page 2 of 2'), 'the next page is not page 2 of 2');
  check((await senders(page)).includes('sender3@example.org'), 'page 2 does not hold the oldest messages');
  await page.fill('#q', 'QUARTERLY');
  await page.click('form.search button');
  check(JSON.stringify(await senders(page)) === JSON.stringify(['sender3@example.org']), 'the search did not find the one message on page 2');
  await page.goto(base + 'quarantine');
  await page.click('th a:has-text("Sender")');
  const sorted = await senders(page);
  check(sorted[0] === 'sender10@example.org' && sorted[1] === 'sender11@example.org', 'sort by sender is not ascending: ' + sorted.slice(0, 3));
  await page.click('th a:has-text("Sender")');
  check((await senders(page))[0] === 'sender9@example.org', 'a second click does not turn the sender order round');

  // A subject and body holding <script> are shown as text and run nothing.
  await page.goto(base + 'quarantine?q=script');
  check((await page.locator('td.subject').innerText()) === "<script>alert('subject')</script>", 'the subject is not shown as text');
  await page.click('td.subject a');
  await page.waitForURL(/\/message\?id=m7$/);
  check((await page.locator('pre.body').innerText()).includes("<script>alert('body')</script>"), 'the body is not shown as text');
  check((await page.locator('pre.envelope').innerText()).includes('MAIL FROM:<sender7@example.org>'), 'the envelope is not shown apart');
  check((await page.locator('pre.headers').innerText()).includes('Subject:'), 'the headers are not shown apart');
  await page.screenshot({ path: `${shots}/message-desktop.png`, fullPage: true });

  // Delete, Salvage, Salvage + add sender to friends, each on the newest message.
  await page.goto(base + 'quarantine');
  await page.check('input[value=m30]');
  await page.click('button[value=delete]');
  check((await flash(page)) === 'Deleted 1 message.', 'delete said: ' + await flash(page));
  check(!(await senders(page)).includes('sender30@example.org'), 'the deleted message is still listed');
  await page.check('input[value=m29]');
  await page.click('button[value=salvage]');
  check((await flash(page)) === 'Salvaged 1 message.', 'salvage said: ' + await flash(page));
  check(!(await senders(page)).includes('sender29@example.org'), 'the salvaged message is still listed');
  await page.check('input[value=m28]');
  await page.click('button[value=salvage-friend]');
  check((await flash(page)).includes('Added 1 sender to your friends.'), 'salvage + friend said: ' + await flash(page));

  // Friends: the salvaged sender is there; add and delete one by hand.
  await page.goto(base + 'friends');
  check((await page.locator('ul.entries').innerText()).includes('sender28@example.org'), 'the salvaged sender is not a friend');
  await page.fill('#entry', 'pal@example.net');
  await page.click('form.add button');
  check((await page.locator('ul.entries').innerText()).includes('pal@example.net'), 'the added friend is not listed');
  await page.screenshot({ path: `${shots}/friends-desktop.png`, fullPage: true });
  await page.click('button[aria-label="Delete pal@example.net"]');
  check(!(await page.locator('ul.entries').innerText()).includes('pal@example.net'), 'the deleted friend is still listed');

  // Acceptable phrases.
  await page.goto(base + 'phrases');
  await page.fill('#entry', 'weekly <b>report</b>');
  await page.click('form.add button');
  check((await page.locator('ul.entries').innerText()).includes('weekly <b>report</b>'), 'the added phrase is not listed as text');
  await page.screenshot({ path: `${shots}/phrases-desktop.png`, fullPage: true });
  await page.click('button[aria-label="Delete weekly <b>report</b>"]');
  check(await page.locator('ul.entries').count() === 0, 'the deleted phrase is still listed');

  // An administrator's page is forbidden to a user.
  const forbidden = await page.goto(base + 'admin/status');
  check(forbidden.status() === 403, `a user got ${forbidden.status()} for the status page, not 403`);
  await page.screenshot({ path: `${shots}/forbidden-desktop.png`, fullPage: true });

  // Sign out: the quarantine asks for a sign-in again.
  await page.goto(base + 'quarantine');
  await page.click('form.signout button');
  await page.waitForURL(/\/login$/);
  await page.goto(base + 'quarantine');
  check(page.url().endsWith('/login'), 'the quarantine is still open after signing out');
}

async function administratorFlows(page) {
  await signIn(page, 'admin', 'korvane');
  await page.waitForURL(/\/admin\/status$/);
  check((await page.locator('p.status').innerText()).startsWith('The service is'), 'the status page shows no service state');
  await page.screenshot({ path: `${shots}/admin-status-desktop.png`, fullPage: true });

  // Stop and Start: the filtering service really stops and starts again.
  await page.click('button[value=stop]');
  await waitForState(page, 'The service is not running.');
  await page.screenshot({ path: `${shots}/admin-status-stopped-desktop.png`, fullPage: true });
  await page.click('button[value=start]');
  await waitForState(page, 'The service is running.');

  // Settings: saved through the filtering service and read back.
  await page.goto(base + 'admin/settings');
  check(await page.inputValue('#mailPassword') === '', 'the mail password field is not empty');
  await page.fill('#mailUser', 'gateway');
  await page.click('form.settings button');
  check((await flash(page)).startsWith('Saved: Mail server user name.'), 'settings said: ' + await flash(page));
  check(await page.inputValue('#mailUser') === 'gateway', 'the saved user name is not read back');
  await page.screenshot({ path: `${shots}/admin-settings-desktop.png`, fullPage: true });
  // The site's own settings: a value out of bounds is refused by the service, one within is taken
  // (the phone screens below see jo's quarantine in pages of 10).
  await page.fill('#SitePageSize', '10');
  await page.fill('#SitePublicAddress', 'https://jo:pw@gateway.example.com/korvane/');
  await page.click('form.settings button');
  check((await flash(page)).startsWith('Saved: Quarantine lines a page. Not stored by the filtering service: The site\'s public address.'),
        'the site\'s settings said: ' + await flash(page));
  check(await page.inputValue('#SitePageSize') === '10', 'the page size is not read back');
  check(await page.inputValue('#SitePublicAddress') === '', 'a refused public address was shown as stored');

  // The lists the administrator keeps.
  for (const [path, entry] of [['domains', 'example.com'], ['fromfilters', 'spam@example.net'], ['bodyfilters', 'cheap pills'], ['accounts', 'ann']]) {
    await page.goto(base + 'admin/' + path);
    await page.fill('#entry', entry);
    await page.click('form.add button');
    check((await page.locator('ul.entries').innerText()).includes(entry), `${entry} is not listed on ${path}`);
    await page.screenshot({ path: `${shots}/admin-${path}-desktop.png`, fullPage: true });
  }

  // An account: an address, its alternate server and the skip-scanning flag.
  await page.click('ul.entries a:has-text("ann")');
  await page.waitForURL(/\/admin\/account\?id=ann$/);
  await page.fill('#entry', 'ann@example.com');
  await page.click('form.add button');
  check((await page.locator('ul.entries').innerText()).includes('ann@example.com'), 'the address is not listed');
  await page.fill('#altServer', 'pop.example.net');
  await page.fill('#altPassword', 'alt-secret');
  await page.check('input[name=skip]');
  await page.click('form.settings button');
  check(await page.inputValue('#altServer') === 'pop.example.net', 'the alternate server is not read back');
  check(await page.isChecked('input[name=skip]'), 'skip scanning is not read back');
  check(!(await page.content()).includes('alt-secret'), 'the alternate password reached the page');
  await page.screenshot({ path: `${shots}/admin-account-desktop.png`, fullPage: true });

  await page.goto(base + 'admin/import');
  await page.screenshot({ path: `${shots}/admin-import-desktop.png`, fullPage: true });

  // The administrator password, asked twice.
  await page.goto(base + 'admin/password');
  await page.fill('#password', 'one');
  await page.fill('#again', 'two');
  await page.click('form.settings button');
  check((await flash(page)).startsWith('The two passwords are not the same.'), 'a mismatch said: ' + await flash(page));
  await page.screenshot({ path: `${shots}/admin-password-desktop.png`, fullPage: true });
}

// Each page at phone width: a screenshot, and nothing wider than the screen.
async function phoneShots(page, pages) {
  for (const [name, path] of pages) {
    await page.goto(base + path);
    await page.screenshot({ path: `${shots}/${name}-phone.png`, fullPage: true });
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    check(width <= 390, `the ${name} page is ${width} px wide on a 390 px phone`);
  }
}

async function phoneScreens(page) {
  await page.goto(base + 'login');
  await page.screenshot({ path: `${shots}/login-phone.png`, fullPage: true });
  await signIn(page, 'jo', 'secret');
  await page.waitForURL(/\/quarantine$/);
  // The page size that the administrator stored.
  check((await page.locator('p.count').innerText()).includes('page 1 of 3'), 'the quarantine is not paged by 10');
  await phoneShots(page, [['quarantine', 'quarantine'], ['message', 'message?id=m7'], ['friends', 'friends'], ['phrases', 'phrases']]);
  await page.click('form.signout button');
  await page.waitForURL(/\/login$/);
  await signIn(page, 'admin', 'korvane');
  await page.waitForURL(/\/admin\/status$/);
  await phoneShots(page, [['admin-status', 'admin/status'], ['admin-settings', 'admin/settings'],
    ['admin-domains', 'admin/domains'], ['admin-fromfilters', 'admin/fromfilters'], ['admin-bodyfilters', 'admin/bodyfilters'],
    ['admin-accounts', 'admin/accounts'], ['admin-account', 'admin/account?id=ann'], ['admin-import', 'admin/import'],
    ['admin-password', 'admin/password']]);
}

await runFlows(browser, shots, async () => {
  await userFlows(await newPage(1280, 800));
  await administratorFlows(await newPage(1280, 800));
  await phoneScreens(await newPage(390, 844));
});
