// The guestbook sample on the real korvo-server in headless Chromium: an entry signed in the
// page is stored in the server's SQLite database, listed at once, still listed after a reload
// and shown to a second visitor.
//
// Environment: KORVO_SERVER_DIR (the build's program folder); the server starts only inside the
// isolated network namespace.
'use strict';

const assert = require('node:assert/strict');
const { after, before, describe, test } = require('node:test');

const { TEST_TIMEOUT_MS, launchBrowser, openPage, typeInto } = require('./harness');
const { startKorvoServer } = require('./korvo_server');

const WELCOME = 'Sign the guestbook with your name and a message.';
// Held in the page's script and in a statement: neither may end the script or become markup.
const MESSAGE = 'Hello </script><b>there</b> & "welcome", 100% ünïcode';

function shows(page, text) {
    return page.locator('#app').getByText(text, { exact: true }).first().waitFor();
}

function mounted(page) {
    return page.waitForFunction(() => document.getElementById('app')?.__vue__ !== undefined);
}

async function openGuestbook(page, url) {
    await page.goto(`${url}/guestbook`);
    await mounted(page);
    await shows(page, WELCOME);
}

// The page's two edits, in form order (name, message); the input dialog's edit comes last.
function edits(page) {
    const inputs = page.locator('#app .el-input input');
    return { name: inputs.nth(0), message: inputs.nth(1) };
}

function entries(page) {
    return page.locator('#app textarea').inputValue();
}

describe('guestbook on the real server', { timeout: TEST_TIMEOUT_MS * 2 }, () => {
    let browser;
    let server;

    before(async () => {
        [browser, server] = await Promise.all([
            launchBrowser(),
            startKorvoServer({ apps: ['guestbook'] }),
        ]);
    });

    after(async () => {
        await browser?.close();
        await server?.stop();
    });

    test('a signed entry is listed, survives a reload and reaches a second visitor',
        { timeout: TEST_TIMEOUT_MS }, async () => {
            const first = await openPage(browser);
            const second = await openPage(browser);
            try {
                const { page } = first;
                await openGuestbook(page, server.url);
                assert.equal(await entries(page), '');
                const sign = page.getByRole('button', { name: 'Sign' });
                await sign.click();
                await shows(page, 'Please enter your name and a message.');

                const { name, message } = edits(page);
                await typeInto(page, name, 'Ada');
                await typeInto(page, message, MESSAGE);
                await sign.click();
                await shows(page, 'Thank you, Ada!');
                const listed = /^\d{4}-\d\d-\d\d \d\d:\d\d {2}Ada: (.*)$/;
                assert.equal(listed.exec(await entries(page))?.[1], MESSAGE);
                assert.equal(await message.inputValue(), '');

                await page.reload();
                await mounted(page);
                await shows(page, WELCOME);
                assert.equal(listed.exec(await entries(page))?.[1], MESSAGE);

                await openGuestbook(second.page, server.url);
                assert.equal(listed.exec(await entries(second.page))?.[1], MESSAGE);
                assert.deepEqual(first.errors, []);
                assert.deepEqual(second.errors, []);
            } finally {
                await first.close();
                await second.close();
            }
        });
});
