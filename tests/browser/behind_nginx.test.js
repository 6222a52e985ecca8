// Pages as a visitor reaches them behind nginx: the shipped site file (docs/korvo-nginx.conf) in
// front of two instances with the shuntflags 1 and 2, over TLS and HTTP/2 in headless Chromium.
// Every answer carries the headers of a TLS site, and the pages work with them: the guestbook
// takes an entry, a file chosen in a page reaches the instance that holds the page, the icon
// is found and no page logs an error.
//
// Environment: KORVO_SERVER_DIR (the build's program folder), KORVO_FIXTURE_DIR (the fixture
// plug-ins); the servers start only inside the isolated network namespace.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, describe, test } = require('node:test');

const { TEST_TIMEOUT_MS, launchBrowser, openPage, typeInto } = require('./harness');
const { startKorvoServer } = require('./korvo_server');
const { startNginx } = require('./nginx_site');

const SHUNTFLAGS = [1, 2];
const TLS_SITE_HEADERS = {
    'strict-transport-security': 'max-age=31536000',
    'x-frame-options': 'SAMEORIGIN',
    'x-content-type-options': 'nosniff',
    'referrer-policy': 'same-origin',
};

function shows(page, text) {
    return page.locator('#app').getByText(text, { exact: true }).first().waitFor();
}

// Loads a page through nginx and waits until Vue has mounted it.
async function load(page, url) {
    await page.goto(url);
    await page.waitForFunction(() => document.getElementById('app')?.__vue__ !== undefined);
}

// The browser asks for the icon by itself, unseen by the page's events (a missing one shows as
// a console error); the page asks once more, to see the answer.
function iconStatus(page) {
    return page.evaluate(async () => (await fetch('/favicon.ico')).status);
}

function protocol(page) {
    return page.evaluate(() => performance.getEntriesByType('navigation')[0].nextHopProtocol);
}

describe('pages through nginx over TLS', { timeout: TEST_TIMEOUT_MS * 3 }, () => {
    const limit = { timeout: TEST_TIMEOUT_MS };
    let browser;
    let nginx;
    const servers = {};

    before(async () => {
        const [chromium, ...instances] = await Promise.all([
            // The site's certificate is one that the test made.
            launchBrowser(['--ignore-certificate-errors']),
            ...SHUNTFLAGS.map((shuntflag) => startKorvoServer(
                { apps: ['guestbook'], fixtureApps: ['livepage'], shuntflag })),
        ]);
        browser = chromium;
        SHUNTFLAGS.forEach((flag, i) => {
            servers[flag] = instances[i];
        });
        nginx = await startNginx(instances.map((server) => server.port));
    });

    after(async () => {
        await browser?.close();
        await nginx?.stop();
        await Promise.all(Object.values(servers).map((server) => server.stop()));
    });

    // A visitor's session, with every answer that the page received kept for checking.
    async function withPage(run) {
        const view = await openPage(browser);
        const answers = [];
        view.page.on('response', (response) => answers.push(response));
        try {
            await run(view.page);
            assert.ok(answers.length > 0);
            for (const response of answers) {
                const headers = await response.allHeaders();
                for (const [name, value] of Object.entries(TLS_SITE_HEADERS))
                    assert.equal(headers[name], value, `${name} of ${response.url()}`);
            }
            assert.deepEqual(view.errors, []);
        } catch (error) {
            // What nginx and the instances logged tells where a request stopped.
            error.message += `\nnginx error log:\n${nginx.log()}` + Object.entries(servers)
                .map(([flag, server]) => `\ninstance ${flag} log:\n${server.log()}`).join('');
            throw error;
        } finally {
            await view.close();
        }
    }

    test('the guestbook takes an entry over HTTP/2, its icon found', limit, () =>
        withPage(async (page) => {
            await load(page, `${nginx.url}/guestbook`);
            assert.equal(await iconStatus(page), 200);
            assert.equal(await protocol(page), 'h2');
            await shows(page, 'Sign the guestbook with your name and a message.');
            const inputs = page.locator('#app .el-input input');
            await typeInto(page, inputs.nth(0), 'Ada');
            await typeInto(page, inputs.nth(1), 'Hello through nginx');
            await page.getByRole('button', { name: 'Sign' }).click();
            await shows(page, 'Thank you, Ada!');
            assert.match(await page.locator('#app textarea').inputValue(),
                / {2}Ada: Hello through nginx$/);
        }));

    test('a file chosen in a page is saved by the instance that holds the page', limit, () =>
        withPage(async (page) => {
            await load(page, `${nginx.url}/livepage`);
            const flag = await page.evaluate(() => document.getElementById('app').__vue__.shuntflag);
            const content = Buffer.from('through nginx\n');
            await page.setInputFiles('#korvo__inp',
                { name: 'notes.txt', mimeType: 'text/plain', buffer: content });
            const label = page.locator('#app').getByText(/^Uploaded /);
            await label.waitFor();
            const match = /^Uploaded notes\.txt as (\S+) after 1 start$/.exec(
                (await label.textContent()).trim());
            assert.ok(match, `unexpected upload report: ${await label.textContent()}`);
            const file = path.join(servers[flag].dir, 'incoming', 'live', match[1]);
            assert.deepEqual(fs.readFileSync(file), content);
        }));
});
