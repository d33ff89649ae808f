// The add-on's background script (Firefox has no extension service worker):
// the client and the test hooks (test_hooks.js, copied from the Chromium
// test extension). WebDriver may not open a moz-extension: address, so the
// add-on opens its own page once, through which the tests reach this script
// (runtime.getBackgroundPage) and open more pages.
import './test_hooks.js';

browser.runtime.onInstalled.addListener(() => browser.tabs.create({ url: 'page.html' }));
