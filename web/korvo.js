/*
 * Korvo page script: helpers that every page calls while it talks to the server.
 * Loaded after vue.js, index.js and axios.min.js; defines globals only.
 */
(function (global) {
    'use strict';

    // The kind of device, as the server expects it in "os":
    // 1 a PC, 2 Android, 3 a phone (iPhone), 4 a tablet, 0 anything else.
    function classifyUserAgent(ua) {
        var isWindowsPhone = /(?:Windows Phone)/.test(ua);
        var isSymbian = /(?:SymbianOS)/.test(ua) || isWindowsPhone;
        var isAndroid = /(?:Android)/.test(ua);
        var isFireFox = /(?:Firefox)/.test(ua);
        var isTablet = /(?:iPad|PlayBook)/.test(ua) ||
            (isAndroid && !/(?:Mobile)/.test(ua)) ||
            (isFireFox && /(?:Tablet)/.test(ua));
        var isPhone = /(?:iPhone)/.test(ua) && !isTablet;
        var isPc = !isPhone && !isAndroid && !isSymbian;
        if (isPc) return 1;
        if (isAndroid) return 2;
        if (isPhone) return 3;
        if (isTablet) return 4;
        return 0;
    }

    function getOs() {
        return classifyUserAgent(global.navigator ? global.navigator.userAgent : '');
    }

    var CANVAS_ID_KEY = 'korvo_canvasid';
    var pageCanvasId = null;

    function newId() {
        var digits = '';
        for (var i = 0; i < 4; i++) {
            digits += Math.floor(Math.random() * 0x100000000).toString(16);
        }
        return digits;
    }

    // An id of this browser: random, kept in local storage so that it stays the same across
    // pages and visits; where storage is unavailable, one id per page.
    function getCanvasId() {
        try {
            var stored = global.localStorage.getItem(CANVAS_ID_KEY);
            if (stored) return stored;
            var id = newId();
            global.localStorage.setItem(CANVAS_ID_KEY, id);
            return id;
        } catch (e) {
            if (pageCanvasId === null) pageCanvasId = newId();
            return pageCanvasId;
        }
    }

    global.getOs = getOs;
    global.getCanvasId = getCanvasId;
    if (typeof module !== 'undefined' && module.exports) {
        module.exports = { classifyUserAgent: classifyUserAgent, getOs: getOs, getCanvasId: getCanvasId };
    }
})(typeof window !== 'undefined' ? window : globalThis);
