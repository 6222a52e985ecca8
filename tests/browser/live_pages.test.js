// Live pages of the real korvo-server in headless Chromium: the sample page "default" and the
// fixture page "livepage" (tests/fixtures/livepage), driven as a visitor would. Every answer
// that the pages show was computed by the application's own handlers on the server, and no
// page logs an error.
//
// Environment: KORVO_SERVER_DIR (the build's program folder), KORVO_FIXTURE_DIR (the fixture
// plug-ins); the server starts only inside the isolated network namespace.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, describe, test } = require('node:test');

const { TEST_TIMEOUT_MS, launchBrowser, openPage, waitFor } = require('./harness');
const { startKorvoServer } = require('./korvo_server');

const TIME_OF_DAY = /^\d\d:\d\d:\d\d$/;
// The manager frees expired pages every 10 s; allow two checks and a slow machine.
const EXPIRY_WAIT_MS = 25000;

// Waits until the page's app element shows `text` as a whole element text.
function shows(page, text) {
    return page.locator('#app').getByText(text, { exact: true }).first().waitFor();
}

// The text of a label, by its data member (the control's name in lower case).
function caption(page, name) {
    const member = `${name}__cap`;
    return page.evaluate((m) => document.getElementById('app').__vue__[m], member);
}

// The live page's window handle, as the page was rendered with it.
function pageHandle(page) {
    return page.evaluate(() => document.getElementById('app').__vue__.clientid);
}

function isPost(request, kind) {
    return request.method() === 'POST' && request.url().endsWith('/korvo/post') &&
        unescape(request.postData() ?? '').includes(`"m":"${kind}"`);
}

function mounted(page) {
    return page.waitForFunction(() => document.getElementById('app')?.__vue__ !== undefined);
}

// Loads a page of the server; waits until Vue has mounted it and the loading overlay is gone.
async function load(page, url) {
    await page.goto(url);
    await mounted(page);
    await page.locator('#_loading').waitFor({ state: 'hidden' });
}

// An edit sends its text when it loses the focus; waits for that event's answer.
async function typeInto(page, input, text) {
    const answered = page.waitForResponse((r) => isPost(r.request(), 'event') &&
        r.request().postData().includes('onchange'));
    await input.fill(text);
    await input.press('Tab');
    await answered;
}

// A live page is gone once the server answers its "mounted" message with "no form".
async function waitUntilFreed(server, handle) {
    const gone = async () => (await server.post({ m: 'mounted', i: handle })) === '{"m":"no form"}';
    await waitFor(gone, `the page ${handle} to be freed`, EXPIRY_WAIT_MS);
}

describe('live pages on the real server', { timeout: TEST_TIMEOUT_MS * 4 }, () => {
    const limit = { timeout: TEST_TIMEOUT_MS };
    let browser;
    let server;

    before(async () => {
        [browser, server] = await Promise.all([
            launchBrowser(),
            startKorvoServer({ apps: ['default', 'guestbook'], fixtureApps: ['livepage'] }),
        ]);
    });

    after(async () => {
        await browser?.close();
        await server?.stop();
    });

    // The visitor's session: every step's answer is the application's handler at work.
    async function withPage(run) {
        const view = await openPage(browser);
        try {
            await run(view.page);
            assert.deepEqual(view.errors, []);
        } finally {
            await view.close();
        }
    }

    test('clicks and typed text reach the handlers and their answers come back', limit, () =>
        withPage(async (page) => {
            await load(page, `${server.url}/default?visitor=ada&x=1`);
            // What the page reported once mounted, and what the server was asked for.
            await shows(page, 'Screen: 800 x 500');
            await shows(page, 'Query string: visitor=ada&x=1');

            const count = page.getByRole('button', { name: 'Count', exact: true });
            await count.click();
            await shows(page, 'Clicked 1 time');
            await count.click();
            await shows(page, 'Clicked 2 times');

            const edit = page.locator('#app .el-input input').first();
            await typeInto(page, edit, 'Grüße & wörld 100%');
            await shows(page, 'You typed: Grüße & wörld 100%');

            // A button of the second form inside the panel.
            await page.getByRole('button', { name: 'Reset the counter' }).click();
            await shows(page, 'Clicked 0 times');
        }));

    test('the server timer ticks in the page, and the check box pauses the clock', limit, () =>
        withPage(async (page) => {
            const ticks = [];
            page.on('request', (r) => {
                if (isPost(r, 'event') && r.postData().includes('"c":"TimerClock"'))
                    ticks.push(Date.now());
            });
            await load(page, `${server.url}/default`);
            const first = await caption(page, 'labelclock');
            assert.match(first, TIME_OF_DAY);
            await waitFor(async () => (await caption(page, 'labelclock')) !== first,
                'the clock to move on');
            assert.match(await caption(page, 'labelclock'), TIME_OF_DAY);

            const box = page.locator('label.el-checkbox', { hasText: 'Clock running' });
            await box.click();
            await shows(page, 'Clock paused');
            // The interval goes on posting, and the handler keeps the clock paused.
            const ticksWhenPaused = ticks.length;
            await waitFor(() => ticks.length >= ticksWhenPaused + 2, 'two more ticks');
            assert.equal(await caption(page, 'labelclock'), 'Clock paused');

            await box.click();
            await waitFor(async () => TIME_OF_DAY.test(await caption(page, 'labelclock')),
                'the clock to run again');
        }));

    test('the loading overlay covers a page with a resize hook until its first answer', limit,
        async () => {
            await withPage(async (page) => {
                let release;
                const held = new Promise((resolve) => {
                    release = resolve;
                });
                let onmouseups = 0;
                await page.route('**/korvo/post', async (route) => {
                    if (isPost(route.request(), 'onmouseup')) {
                        ++onmouseups;
                        await held;
                    }
                    await route.continue();
                });
                try {
                    await page.goto(`${server.url}/default`);
                    await waitFor(() => onmouseups === 1, 'the onmouseup post');
                    await new Promise((resolve) => setTimeout(resolve, 300));
                    const covering = await page.evaluate(() => {
                        const overlay = document.getElementById('_loading');
                        const hit = document.elementFromPoint(innerWidth / 2, innerHeight / 2);
                        const shown = getComputedStyle(overlay).display !== 'none';
                        return shown && overlay.contains(hit);
                    });
                    assert.equal(covering, true, 'the overlay does not cover the waiting page');
                } finally {
                    release();
                }
                await page.locator('#_loading').waitFor({ state: 'hidden' });
                await shows(page, 'Screen: 800 x 500');
            });

            // A page without the hook shows no overlay and asks for no screen report.
            await withPage(async (page) => {
                const onmouseups = [];
                page.on('request', (r) => {
                    if (isPost(r, 'onmouseup'))
                        onmouseups.push(r);
                });
                await page.goto(`${server.url}/guestbook`);
                await mounted(page);
                assert.equal(await page.locator('#_loading').isVisible(), false);
                await shows(page, 'Sign the guestbook with your name and a message.');
                assert.deepEqual(onmouseups, []);
            });
        });

    test('resizing and scrolling reach their hooks', limit, () =>
        withPage(async (page) => {
            await load(page, `${server.url}/livepage`);
            await shows(page, 'Resize hook 1: screen 800 x 500, window 800 x 500');
            await page.setViewportSize({ width: 1024, height: 640 });
            await shows(page, 'Resize hook 2: screen 1024 x 640, window 1024 x 640');

            await page.evaluate(() => window.scrollTo(0, 300));
            await shows(page, 'Scrolled to 300');
            await page.evaluate(() => window.scrollTo(0, 0));
            await shows(page, 'Scrolled to 0');
        }));

    test("the input dialog's answer reaches the application", limit, () =>
        withPage(async (page) => {
            await load(page, `${server.url}/livepage`);
            await page.getByRole('button', { name: 'Ask my name' }).click();
            const dialog = page.getByRole('dialog', { name: 'Your name' });
            await dialog.waitFor();
            await dialog.locator('input').fill('Zoë & Ada, 100%');
            await dialog.getByRole('button', { name: 'OK' }).click();
            await dialog.waitFor({ state: 'hidden' });
            await shows(page, 'greeting: Zoë & Ada, 100%');
        }));

    test('a caption made of script and markup characters becomes the title as text', limit, () =>
        withPage(async (page) => {
            await load(page, `${server.url}/livepage`);
            const caption = 'He"llo `${1+1}` \\ </script><b>x</b>\nthis.line \'two\'';
            const retitle = page.getByRole('button', { name: 'Retitle' });
            await retitle.click();
            // The answer applies as a whole: the label beside the new title changes too.
            await shows(page, 'Title changed 1');
            // A document's title reads with its white space collapsed.
            assert.equal(await page.title(), caption.replace(/\s+/g, ' '));
            assert.equal(await page.locator('b').count(), 0);
            await retitle.click();
            await shows(page, 'Title changed 2');
        }));

    test('a file chosen in the page is uploaded, saved, and its name reaches the application',
        limit, () =>
            withPage(async (page) => {
                await load(page, `${server.url}/livepage`);
                const content = Buffer.from('first line\nsecond line, ünïcode\n');
                await page.setInputFiles('#korvo__inp',
                    { name: 'Grüße & notes.txt', mimeType: 'text/plain', buffer: content });
                const label = page.locator('#app').getByText(/^Uploaded /);
                await label.waitFor();
                const match = /^Uploaded Grüße & notes\.txt as (\S+) after 1 start$/.exec(
                    (await label.textContent()).trim());
                assert.ok(match, `unexpected upload report: ${await label.textContent()}`);
                const saved = match[1];
                assert.match(saved, /^\d{8}_\d{9}_\d{3}\.txt$/);
                // The folder the page asked for, under the program folder.
                const file = path.join(server.dir, 'incoming', 'live', saved);
                assert.deepEqual(fs.readFileSync(file), content);
            }));

    test('a form that asks for a re-mount is mounted afresh and stays live', limit, () =>
        withPage(async (page) => {
            await load(page, `${server.url}/livepage`);
            await shows(page, 'Resize hook 1: screen 800 x 500, window 800 x 500');
            await shows(page, 'Sub-form hook not run');
            const handle = await pageHandle(page);
            await page.evaluate(() => {
                window.firstInstance = document.getElementById('app').__vue__;
            });
            await page.getByRole('button', { name: 'Add a button' }).click();
            const added = page.getByRole('button', { name: 'New button' });
            await added.waitFor();
            await shows(page, 'New button added');
            assert.equal(await page.evaluate(() =>
                document.getElementById('app').__vue__ !== window.firstInstance), true);
            // The new mount reports its screen again, runs the sub-form's mounted hook and
            // shows what both changed; the form is the same live page.
            await shows(page, 'Resize hook 2: screen 800 x 500, window 800 x 500');
            await shows(page, 'Sub-form hook ran');
            assert.equal(await pageHandle(page), handle);

            await added.click();
            await shows(page, 'New button clicked 1');
            await page.getByRole('button', { name: 'Ask my name' }).click();
            await page.getByRole('dialog', { name: 'Your name' }).waitFor();
        }));

    // The page applies its first answer with every "this." turned into "me.": a re-mount in
    // that answer must still give a page whose controls and dialog work.
    test('a re-mount asked for by the resize hook gives a working page', limit, () =>
        withPage(async (page) => {
            const clicks = [];
            page.on('request', (r) => {
                if (isPost(r, 'event') && r.postData().includes('onclick'))
                    clicks.push(JSON.parse(unescape(r.postData())));
            });
            await load(page, `${server.url}/livepage?layout`);
            const added = page.getByRole('button', { name: 'New button' });
            await added.waitFor();
            await shows(page, 'Sub-form hook ran');
            await added.click();
            await shows(page, 'New button clicked 1');
            // The control's value comes from the mounted instance.
            assert.equal(unescape(clicks[0].v), 'New button');

            await page.getByRole('button', { name: 'Ask my name' }).click();
            const dialog = page.getByRole('dialog', { name: 'Your name' });
            await dialog.waitFor();
            await dialog.locator('input').fill('Grace');
            await dialog.getByRole('button', { name: 'OK' }).click();
            await shows(page, 'greeting: Grace');
        }));

    test('a freed page is rebuilt from its next onmouseup, and its heartbeat reloads it',
        { timeout: TEST_TIMEOUT_MS }, async () => {
            const stale = await openPage(browser);
            const beating = await openPage(browser);
            try {
                // The heartbeat runs every five minutes: its clock is the test's to move.
                await beating.page.context().clock.install();
                const first = await stale.page.goto(`${server.url}/livepage`);
                const staleCopy = await first.text();
                await stale.page.locator('#_loading').waitFor({ state: 'hidden' });
                await load(beating.page, `${server.url}/livepage`);
                const handles = [await pageHandle(stale.page), await pageHandle(beating.page)];

                for (const view of [stale, beating])
                    await view.page.getByRole('button', { name: 'Free this page' }).click();
                await Promise.all(handles.map((h) => waitUntilFreed(server, h)));

                // The heartbeat of a freed page reloads it: a new live page.
                const reloaded = beating.page.waitForEvent('load');
                await beating.page.context().clock.fastForward(300000);
                await reloaded;
                await beating.page.locator('#_loading').waitFor({ state: 'hidden' });
                await shows(beating.page, 'Resize hook 1: screen 800 x 500, window 800 x 500');
                assert.notEqual(await pageHandle(beating.page), handles[1]);

                // The browser shows its stored copy of the freed page (as from its cache): the
                // copy's screen report rebuilds the page.
                await stale.page.route(`${server.url}/livepage`, (route) =>
                    route.fulfill({ contentType: 'text/html; charset=utf-8', body: staleCopy }),
                    { times: 1 });
                await stale.page.goto(`${server.url}/livepage`);
                await waitFor(async () => {
                    const handle = await pageHandle(stale.page).catch(() => handles[0]);
                    return handle !== handles[0];
                }, 'the rebuilt page');
                // The rebuild ran the hook with the copy's report, the new page reported again.
                await shows(stale.page, 'Resize hook 2: screen 800 x 500, window 800 x 500');

                for (const view of [stale, beating]) {
                    await view.page.getByRole('button', { name: 'Ask my name' }).click();
                    await view.page.getByRole('dialog', { name: 'Your name' }).waitFor();
                    assert.deepEqual(view.errors, []);
                }
            } finally {
                await stale.close();
                await beating.close();
            }
        });
});
