// The code examples of the documentation, run as written: every ```js block
// of a Markdown file becomes the module snippet.js of the test extension,
// imported by its service worker (and by an extension page), after hooks
// that record what it logs. An example passes when it logs something and
// logs no error, throws nothing and leaves no promise rejection unhandled.
// A service worker refuses top-level await, so an example that uses it never
// starts there.

import fs from 'node:fs';
import path from 'node:path';

import { EXAMPLE_EXTENSION, ROOT, waitFor } from './harness.mjs';

/** [{ name, code }] for every ```js block of a Markdown file (a path under the checkout). */
export function snippetsOf(file) {
  const text = fs.readFileSync(path.join(ROOT, file), 'utf8');
  return [...text.matchAll(/^```js\n([\s\S]*?)^```$/gm)].map((match, i) => ({ name: `${file} example ${i + 1}`, code: match[1] }));
}

// Records what the example logs, and any error it leaves behind.
const HOOKS = `globalThis.snippet = { logs: [], errors: [] };
const text = (args) => args.map((a) => (a instanceof Error ? a.name + ': ' + a.message : typeof a === 'string' ? a : JSON.stringify(a))).join(' ');
for (const [name, list] of [['log', 'logs'], ['info', 'logs'], ['warn', 'errors'], ['error', 'errors']]) {
  const original = console[name].bind(console);
  console[name] = (...args) => {
    globalThis.snippet[list].push(text(args));
    original(...args);
  };
}
addEventListener('unhandledrejection', (event) => globalThis.snippet.errors.push('unhandled rejection: ' + text([event.reason])));
addEventListener('error', (event) => globalThis.snippet.errors.push('error: ' + event.message));
`;
const ENTRY = "import './snippet_hooks.js';\nimport './test_hooks.js';\nimport './snippet.js';\n";

/** The extension files that run `code` in the service worker and in snippet.html. */
export function snippetFiles(code) {
  return {
    'snippet_hooks.js': HOOKS,
    'test_hooks.js': fs.readFileSync(path.join(EXAMPLE_EXTENSION, 'test_hooks.js'), 'utf8'),
    'snippet.js': code,
    'background.js': ENTRY,
    'snippet_page.js': ENTRY,
    'snippet.html': '<!doctype html>\n<meta charset="utf-8">\n<script type="module" src="snippet_page.js"></script>\n',
  };
}

/** Waits until the example in `target` (the service worker or a page) has logged, then a moment more; returns its logs and errors. */
function outcomeIn(target, name) {
  return snippetOutcome(() => target.evaluate(() => globalThis.snippet && { ...globalThis.snippet }), name);
}

/**
 * Waits until `read()` (the example's globalThis.snippet, or undefined before
 * its hooks ran) shows that the example has logged, then a moment more for
 * what it does next; returns its logs and errors.
 */
export async function snippetOutcome(read, name) {
  await waitFor(async () => {
    const seen = await read();
    return seen && seen.logs.length + seen.errors.length > 0;
  }, 30000, `${name} to log something`);
  await new Promise((resolve) => setTimeout(resolve, 500));
  return read();
}

/**
 * Starts the browser of `run` again with the example as its service
 * worker (unless `loaded`: the browser already runs it, from snippetFiles),
 * then (when `page`) in an extension page; returns the outcome of each:
 * { worker: { logs, errors }, page?: { logs, errors } }.
 */
export async function runSnippet(run, snippet, { page = true, loaded = false } = {}) {
  try {
    if (!loaded) await run.relaunch(snippetFiles(snippet.code));
  } catch (error) {
    return { worker: { logs: [], errors: [`the service worker did not start: ${error.message}`] } };
  }
  const outcome = { worker: await outcomeIn(run.worker, `${snippet.name} in the service worker`) };
  if (page) {
    const tab = await run.context.newPage();
    await tab.goto(`${run.origin}snippet.html`);
    outcome.page = await outcomeIn(tab, `${snippet.name} in a page`);
    await tab.close();
  }
  return outcome;
}
