// The add-on's background script (Firefox has no extension service worker):
// the client and the test hooks (test_hooks.js, copied from the Chromium
// test extension), and the relay for its content script (content.js, copied
// from the Chromium relay example: a content script has no native messaging
// in Firefox either). WebDriver may not open a moz-extension: address, so
// the add-on opens its own page once, through which the tests reach this
// script (runtime.getBackgroundPage) and open more pages.
import { serveRelay } from './ostrel/index.js';
import './test_hooks.js';

// At the top level, so the relay listens from the start. Content scripts run
// inside web pages: the relay serves them only when asked.
serveRelay({ contentScripts: true });

browser.runtime.onInstalled.addListener(() => browser.tabs.create({ url: 'page.html' }));
