// The service worker relays native messaging for the extension's offscreen
// document and its content script, which have none of their own. The
// client's build is copied into ./ostrel/ beside this file.
import { serveRelay } from './ostrel/index.js';
import './test_hooks.js';

// At the top level, so the relay listens whenever the service worker starts.
// Content scripts run inside web pages: the relay serves them only when asked.
serveRelay({ contentScripts: true });

/** Opens the offscreen document (once) and waits until it listens. */
globalThis.openOffscreen = async () => {
  if (!(await chrome.offscreen.hasDocument())) {
    await chrome.offscreen.createDocument({
      url: 'offscreen.html',
      reasons: ['WORKERS'],
      justification: 'Calls the native host through the service worker.',
    });
  }
  for (;;) {
    const ready = await chrome.runtime.sendMessage({ target: 'offscreen', type: 'ping' }).catch(() => false);
    if (ready) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
};

/** Runs one of the offscreen document's steps (offscreen.js) and returns its outcome. */
globalThis.inOffscreen = (step, arg) => chrome.runtime.sendMessage({ target: 'offscreen', type: step, arg });
