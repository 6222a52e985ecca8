// The device classification of korvo.js: node web/korvo.test.js (run by CTest).
'use strict';
const assert = require('assert');
const { classifyUserAgent } = require('./korvo.js');

const cases = [
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/120.0 Safari/537.36', 1],
    ['Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0', 1],
    ['Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Chrome/120.0 Mobile Safari/537.36', 2],
    // An Android tablet is still Android: Android is tested before the tablet.
    ['Mozilla/5.0 (Linux; Android 13; SM-X700) AppleWebKit/537.36 Chrome/120.0 Safari/537.36', 2],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 Mobile/15E148', 3],
    // An iPad is neither phone, Android nor Symbian, so it counts as a PC.
    ['Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X) AppleWebKit/605.1.15 Mobile/15E148', 1],
    ['Mozilla/5.0 (Windows Phone 10.0; Android 6.0.1; Microsoft; Lumia 950) Mobile Edge/15.15063', 2],
    ['Mozilla/5.0 (Windows Phone 8.1; ARM; Trident/7.0; IEMobile/11.0; Lumia 930)', 0],
    ['Mozilla/5.0 (SymbianOS/9.4; Series60/5.0 NokiaN97-1/12.0.024)', 0],
    // PC is tested first, so no user agent reaches the tablet code 4.
    ['Mozilla/5.0 (Tablet; rv:26.0) Gecko/26.0 Firefox/26.0', 1],
    ['', 1],
];
for (const [ua, code] of cases) assert.strictEqual(classifyUserAgent(ua), code, ua);
console.log(`korvo.js: ${cases.length} user agents classified`);
