// The sample page (a form with one control of every kind, rendered by the page engine with the
// sample control libraries) in headless Chromium: Vue mounts it without errors, every control
// shows where its properties put it, the form timers post their ticks, and the loading
// overlay covers the page only while a form with a resize hook waits for its first answer.
//
// Environment: KORVO_SERVER_DIR (the program folder with vcls/ and dist/), KORVO_RENDER_PAGE
// (the render_page tool), KORVO_BROWSER_OUT (where the screenshot goes; a temporary folder
// when unset).
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before, describe, test } = require('node:test');

const { TEST_TIMEOUT_MS, launchBrowser, openPage, screenshot, waitFor } = require('./harness');
const { startPageServer } = require('./page_server');

function requiredEnv(name) {
    const value = process.env[name];
    assert.ok(value, `${name} is not set (run the browser tests through ctest or run_tests.sh)`);
    return value;
}

const serverDir = requiredEnv('KORVO_SERVER_DIR');
const renderTool = requiredEnv('KORVO_RENDER_PAGE');
const pageDir = fs.mkdtempSync(path.join(os.tmpdir(), 'korvo-pages-'));
const outDir = process.env.KORVO_BROWSER_OUT || pageDir;
// A control may sit this many pixels off its place (borders, rounding).
const TOLERANCE_PX = 2;

// Renders the sample form into pageDir/<name>.html; returns the form's description.
function renderPage(name, flags = []) {
    const file = path.join(pageDir, `${name}.html`);
    const args = [path.join(serverDir, 'vcls'), file, ...flags];
    const description = execFileSync(renderTool, args, { encoding: 'utf8', timeout: 30000 });
    return JSON.parse(description);
}

// Runs in the page: finds each described control's element by what it shows, and measures it
// against the element it sits in (its parent control, or the app element).
function measureControls(controls) {
    const app = document.getElementById('app');
    const found = new Map();
    const byText = (selector, text) =>
        [...app.querySelectorAll(selector)].find((e) => e.textContent.trim() === text);
    const ownText = (e) =>
        [...e.childNodes]
            .filter((n) => n.nodeType === Node.TEXT_NODE)
            .map((n) => n.textContent)
            .join('')
            .trim();
    const byValue = (selector, text) =>
        [...app.querySelectorAll(selector)].find((e) => e.value === text);
    const finders = {
        // The panel's caption sits in a child of its own, behind the panel's controls.
        TPanel: (c) => byText('div', c.caption)?.parentElement,
        TLabel: (c) => [...app.querySelectorAll('div')].find((e) => ownText(e) === c.caption),
        TButton: (c) => byText('button.el-button', c.caption),
        TEdit: (c) => byValue('input', c.text)?.closest('.el-input'),
        TMemo: (c) => byValue('textarea', c.text)?.closest('.el-textarea'),
        TCheckBox: (c) => byText('label.el-checkbox', c.caption),
    };
    // A form embedded in the page is the element that holds its controls.
    const embeddedForm = (c) => {
        const child = controls.find((d) => d.parent === c.name);
        return child ? finders[child.class](child)?.parentElement : undefined;
    };
    return controls.map((c) => {
        const element = (finders[c.class] ?? embeddedForm)(c);
        if (!element)
            return { name: c.name, found: false };
        found.set(c.name, element);
        const container = c.parent ? found.get(c.parent) : app;
        const box = element.getBoundingClientRect();
        const origin = container.getBoundingClientRect();
        const style = getComputedStyle(element);
        const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        return {
            name: c.name,
            found: true,
            insideContainer: container.contains(element),
            left: box.left - origin.left - container.clientLeft,
            top: box.top - origin.top - container.clientTop,
            width: box.width,
            height: box.height,
            shown:
                style.display !== 'none' &&
                style.visibility === 'visible' &&
                style.opacity !== '0',
            onTop: hit !== null && element.contains(hit),
        };
    });
}

function assertNear(actual, expected, what) {
    assert.ok(
        Math.abs(actual - expected) <= TOLERANCE_PX,
        `${what}: ${actual} px, expected ${expected} px`,
    );
}

function overlayShown(page) {
    return page.evaluate(() => {
        const overlay = document.getElementById('_loading');
        const box = overlay.getBoundingClientRect();
        const covers = box.width === innerWidth && box.height === innerHeight;
        return getComputedStyle(overlay).display !== 'none' && covers;
    });
}

// Loads a page and waits until Vue has mounted it.
async function loadPage(view, server, name) {
    await view.page.goto(`${server.url}/${name}.html`, { waitUntil: 'load' });
    await view.page.waitForFunction(() => document.getElementById('app').__vue__ !== undefined);
}

function postsOf(server, kind) {
    return server.posts.filter((m) => m.m === kind);
}

describe('sample page in Chromium', { timeout: TEST_TIMEOUT_MS * 3 }, () => {
    const limit = { timeout: TEST_TIMEOUT_MS };
    let browser;
    let server;

    before(async () => {
        browser = await launchBrowser();
        server = await startPageServer({ '/': pageDir, '/dist/': path.join(serverDir, 'dist') });
    });

    after(async () => {
        await browser?.close();
        await server?.close();
        fs.rmSync(pageDir, { recursive: true, force: true });
    });

    test('Vue mounts every control where its properties put it', limit, async () => {
        const form = renderPage('plain');
        server.posts.length = 0;
        server.onPost = () => undefined;
        const view = await openPage(browser);
        try {
            await loadPage(view, server, 'plain');
            const appText = await view.page.locator('#app').innerText();
            assert.ok(!appText.includes('{{'), `templates left uncompiled: ${appText}`);
            const app = await view.page.locator('#app').boundingBox();
            assert.deepEqual([app.width, app.height], [form.width, form.height]);

            const measured = await view.page.evaluate(measureControls, form.controls);
            for (const [i, c] of form.controls.entries()) {
                const m = measured[i];
                assert.ok(m.found, `${c.name} (${c.class}) is not on the page`);
                const container = c.parent || 'the app element';
                assert.ok(m.insideContainer, `${c.name} is not inside ${container}`);
                assert.ok(m.shown, `${c.name} is hidden`);
                assert.ok(m.onTop, `${c.name} is covered by another element`);
                assertNear(m.left, c.left, `${c.name} left`);
                assertNear(m.top, c.top, `${c.name} top`);
                assertNear(m.width, c.width, `${c.name} width`);
                assertNear(m.height, c.height, `${c.name} height`);
            }

            // The main menu lies across the top of the form with its items.
            const menu = view.page.locator('#app ul.kvmainmenu');
            const bar = await menu.boundingBox();
            assert.deepEqual([bar.x, bar.y, bar.width], [app.x, app.y, app.width]);
            for (const caption of form.menu) {
                const item = menu.getByText(caption, { exact: true });
                assert.ok(await item.isVisible(), `menu item ${caption} is not visible`);
            }
            assert.equal(await view.page.locator('input[type=checkbox]').isChecked(), true);

            // Timers of the form and of the embedded form tick in the page, each with its form's
            // handle and its own name.
            const form2 = form.controls.find((c) => c.name === 'form2');
            const ticked = (name, handle) =>
                postsOf(server, 'event').some((m) => m.c === name && m.i === handle);
            await waitFor(
                () => ticked('Timer1', form.handle) && ticked('form2__timer1', form2.handle),
                'both timers to post a tick',
            );

            // Without a resize hook the overlay never shows, and nothing asks for screen metrics.
            assert.equal(await view.page.locator('#_loading').isVisible(), false);
            assert.deepEqual(postsOf(server, 'onmouseup'), []);

            await screenshot(view.page, path.join(outDir, 'sample-page.png'));
            assert.deepEqual(view.errors, []);
        } finally {
            await view.close();
        }
    });

    test('the overlay covers a page with a resize hook until its first answer', limit, async () => {
        const form = renderPage('onmouseup', ['--onmouseup']);
        server.posts.length = 0;
        let release;
        const answered = new Promise((resolve) => {
            release = resolve;
        });
        server.onPost = (message) =>
            message.m === 'onmouseup' ? answered.then(() => ({ m: 'update', o: '' })) : undefined;
        const view = await openPage(browser);
        try {
            await loadPage(view, server, 'onmouseup');
            await waitFor(() => postsOf(server, 'onmouseup').length > 0, 'the onmouseup post');
            assert.equal(postsOf(server, 'onmouseup')[0].i, form.handle);

            // Held answer: the overlay still covers the whole window and takes every click.
            await new Promise((resolve) => setTimeout(resolve, 300));
            assert.equal(await overlayShown(view.page), true);
            const covered = await view.page.evaluate(() => {
                const hit = document.elementFromPoint(innerWidth / 2, innerHeight / 2);
                return hit.closest('#_loading') !== null;
            });
            assert.equal(covered, true);

            release();
            await view.page.locator('#_loading').waitFor({ state: 'hidden' });
            const button = view.page.getByRole('button', { name: 'Flat button' });
            assert.equal(await button.isVisible(), true);
            assert.equal(postsOf(server, 'onmouseup').length, 1);
            assert.deepEqual(view.errors, []);
        } finally {
            release();
            await view.close();
        }
    });
});
