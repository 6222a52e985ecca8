// The caption placeholder in headless Chromium: the fixture page "captionpage" takes its caption
// from the query string. Its title holds the caption; a label and an edit hold "[!caption!]"
// in their texts, and so do an element (text and attribute) and a script's '…', "…" and `…`
// literals among the page's "head" lines; a shape, drawn by the fixture control library
// caption_vcl, holds it in each place of Vue's template (text, plain and bound attributes,
// directives, an interpolation, a textarea, a click handler's argument); a button mounts the
// page afresh. The texts of the app section's markers stand where they mark nothing: the start
// marker's in a head script's literal, before the head element, and the end marker's in a plain
// attribute of the shape, before its places. Every caption of the table must show as typed in
// each of them, on the first load and after the new mount, and the captions that try to run
// code or add markup run and add nothing.
//
// Environment: KORVO_SERVER_DIR (the build's program folder), KORVO_FIXTURE_DIR (the fixture
// plug-ins); the server starts only inside the isolated network namespace.
'use strict';

const assert = require('node:assert/strict');
const { after, before, describe, test } = require('node:test');

const { TEST_TIMEOUT_MS, launchBrowser, openPage } = require('./harness');
const { startKorvoServer } = require('./korvo_server');

const CAPTIONS = [
    "Don't",
    'Price $5 and ${1+1}',
    'C:\\temp\\new',
    'back`tick`',
    'two\nlines',
    'CR LF\r\nthen CR\rend',
    'line\u2028separator\u2029paragraph',
    'He said "hi"',
    'Tom & Jerry &amp; &#39;',
    '<b>bold</b> {{7*7}}',
    "this.caption's",
    "x',pwned:(window.pwned=1),y:'",
    'x",pwned:(window.pwned=1),y:"',
    '`+(window.pwned=1)+`${window.pwned=1}',
    "\\',pwned:(window.pwned=1)//",
    '</script><script>window.pwned=1</script><!--',
    '<img src=x onerror="window.pwned=1">',
    "{{ constructor.constructor('window.pwned=1')() }}",
    "'+(window.pwned=1)+'",
];

// What the page shows: the title, the head element's text and attribute, the head script's
// literals, the label's text and the edit's value, what each place of the shape shows and
// what its click handler received, and whether anything ran or was added as markup.
function shown() {
    const app = document.getElementById('app');
    const label = [...app.querySelectorAll('div')].find((e) =>
        [...e.childNodes].some((n) => n.nodeType === Node.TEXT_NODE &&
            n.textContent.startsWith('Caption: ')));
    const head = document.getElementById('headcaption');
    return {
        title: document.title,
        headText: head?.textContent,
        headTitle: head?.title,
        headCaptions: window.headCaptions,
        // The label's template puts a line break after its text.
        label: label?.textContent.replace(/\n$/, ''),
        edit: app.querySelector('.el-input input')?.value,
        places: {
            text: document.getElementById('place_text')?.textContent,
            plain: document.getElementById('place_plain')?.title,
            bound: document.getElementById('place_bound')?.title,
            code: document.getElementById('place_code')?.title,
            directive: document.getElementById('place_directive')?.textContent,
            html: document.getElementById('place_html')?.textContent,
            interpolation: document.getElementById('place_interpolation')?.textContent,
            area: document.getElementById('place_area')?.value,
            said: window.saidCaption,
        },
        pwned: window.pwned,
        markup: document.querySelectorAll('b, img').length,
    };
}

// What Chromium shows for a caption: a document's title reads with its white space collapsed,
// markup (a plain attribute, v-html's HTML) reads every line break as LF, so does a textarea's
// value, and an input's value drops line breaks; what Vue takes from a string literal stays as
// typed. The label's own "&" marks its accelerator and is not shown; the caption comes in
// after it, "&" and all.
function expected(caption) {
    const inMarkup = caption.replace(/\r\n?/g, '\n');
    return {
        title: caption.replace(/[\t\n\f\r ]+/g, ' ').trim(),
        headText: inMarkup,
        headTitle: inMarkup,
        headCaptions: [caption, caption, caption],
        label: `Caption: ${caption}`,
        edit: caption.replace(/[\r\n]/g, ''),
        places: {
            text: caption,
            plain: inMarkup,
            bound: caption,
            code: caption,
            directive: caption,
            html: inMarkup,
            interpolation: caption,
            area: inMarkup,
            said: caption,
        },
        pwned: undefined,
        markup: 0,
    };
}

// What the page shows once the shape has been clicked.
async function shownAfterClick(page) {
    await page.evaluate(() => delete window.saidCaption);
    await page.locator('#captionplaces').dispatchEvent('click');
    return page.evaluate(shown);
}

// The Vue instance mounted on the app element.
function mountId(page) {
    return page.evaluate(() => document.getElementById('app').__vue__._uid);
}

describe('the caption placeholder in Chromium', { timeout: TEST_TIMEOUT_MS * 4 }, () => {
    const limit = { timeout: TEST_TIMEOUT_MS };
    let browser;
    let server;

    before(async () => {
        [browser, server] = await Promise.all([
            launchBrowser(),
            startKorvoServer({
                fixtureApps: ['captionpage'],
                fixtureVcls: ['caption_vcl/kvtshape.dll'],
            }),
        ]);
    });

    after(async () => {
        await browser?.close();
        await server?.stop();
    });

    for (const caption of CAPTIONS) {
        test(`shows ${JSON.stringify(caption)} as typed`, limit, async () => {
            const view = await openPage(browser);
            const { page } = view;
            try {
                await page.goto(`${server.url}/captionpage?${escape(caption)}`);
                await page.waitForFunction(() => document.getElementById('app')?.__vue__);
                assert.deepEqual(await shownAfterClick(page), expected(caption), 'first load');

                // The re-mount script fills the placeholder anew; title and head lines stay.
                const first = await mountId(page);
                await page.getByRole('button', { name: 'Mount afresh' }).click();
                await page.locator('#app').getByText('Mounted afresh 1', { exact: true }).waitFor();
                assert.notEqual(await mountId(page), first);
                assert.deepEqual(await shownAfterClick(page), expected(caption), 'mounted afresh');
                assert.deepEqual(view.errors, []);
            } finally {
                await view.close();
            }
        });
    }
});
