// Shared frame of the browser tests: Debian's Chromium driven by playwright-core, pages whose
// console errors and uncaught exceptions are collected, screenshots, and a bound on every wait.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');

const CHROMIUM = '/usr/bin/chromium';
// No step of a browser test waits longer than this; a test as a whole gets TEST_TIMEOUT_MS.
const STEP_TIMEOUT_MS = 15000;
const TEST_TIMEOUT_MS = 90000;

// Nothing the browser does may reach beyond the test's own server.
const CHROMIUM_FLAGS = [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
];

// Starts headless Chromium with `flags` added to the usual ones; every launch gets a fresh
// profile folder of its own, which playwright removes when the browser closes.
function launchBrowser(flags = []) {
    return chromium.launch({
        executablePath: CHROMIUM,
        headless: true,
        args: [...CHROMIUM_FLAGS, ...flags],
        timeout: STEP_TIMEOUT_MS * 2,
    });
}

// A new page in a context of its own, with the console errors and page exceptions that
// happen on it collected in `errors` (texts, in order).
async function openPage(browser, { width = 800, height = 500 } = {}) {
    const context = await browser.newContext({ viewport: { width, height } });
    context.setDefaultTimeout(STEP_TIMEOUT_MS);
    const page = await context.newPage();
    const errors = [];
    page.on('console', (message) => {
        if (message.type() === 'error')
            errors.push(`console: ${message.text()}`);
    });
    page.on('pageerror', (error) => errors.push(`exception: ${error.message}`));
    // The console line of a failed load does not name the address; this one does.
    page.on('response', (response) => {
        if (response.status() >= 400)
            errors.push(`http ${response.status()}: ${response.url()}`);
    });
    page.on('requestfailed', (request) => {
        // A page posts "onbeforeunload" as it goes away, and the browser drops that post with
        // the page: no answer is wanted.
        const leaving = (request.postData() ?? '').includes('"m":"onbeforeunload"');
        if (!(leaving && request.failure()?.errorText === 'net::ERR_ABORTED'))
            errors.push(`request failed: ${request.url()} (${request.failure()?.errorText})`);
    });
    return { page, errors, close: () => context.close() };
}

async function screenshot(page, file) {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    await page.screenshot({ path: file, timeout: STEP_TIMEOUT_MS });
    return file;
}

// Resolves when `check` returns a truthy value, polling every 50 ms; rejects after `ms`.
async function waitFor(check, what, ms = STEP_TIMEOUT_MS) {
    const deadline = Date.now() + ms;
    for (;;) {
        const value = await check();
        if (value)
            return value;
        if (Date.now() > deadline)
            throw new Error(`timed out after ${ms} ms waiting for ${what}`);
        await new Promise((resolve) => setTimeout(resolve, 50));
    }
}

// An edit sends its text when it loses the focus; waits for that event's answer.
async function typeInto(page, input, text) {
    const answered = page.waitForResponse((r) => r.url().endsWith('/korvo/post') &&
        (r.request().postData() ?? '').includes('onchange'));
    await input.fill(text);
    await input.press('Tab');
    await answered;
}

module.exports = {
    STEP_TIMEOUT_MS,
    TEST_TIMEOUT_MS,
    launchBrowser,
    openPage,
    screenshot,
    typeInto,
    waitFor,
};
