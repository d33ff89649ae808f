// The documentation's code examples in Firefox, as written: every ```js
// block of the README, docs/protocol.md and the client's README becomes the
// add-on's module background script (and runs in one of its pages too),
// against the Linux host, as the Chromium test (../../tests/snippets.test.mjs)
// runs them in a service worker. docs/protocol.md's Firefox example runs
// whole: its manifest.json is the add-on's, and the host is the one its
// install command installs (the real ostrel-install, into this run's home).

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { ROOT } from '../../harness.mjs';
import { snippetFiles, snippetOutcome, snippetsOf } from '../../snippets.mjs';
import { FirefoxRun, inPage, linuxHost } from '../harness.mjs';

const DOCUMENTS = ['README.md', 'docs/protocol.md', 'clients/extension/README.md'];
const SNIPPETS = DOCUMENTS.flatMap(snippetsOf);
const FIREFOX_SECTION = '### A Firefox add-on';

/** The code blocks of docs/protocol.md's Firefox example, by language: { json, sh, js }. */
function firefoxExample() {
  const text = fs.readFileSync(path.join(ROOT, 'docs', 'protocol.md'), 'utf8');
  const start = text.indexOf(`\n${FIREFOX_SECTION}\n`);
  assert.ok(start >= 0, `docs/protocol.md has no "${FIREFOX_SECTION}"`);
  const section = text.slice(start + 1).split(/\n#{1,3} /)[0];
  return Object.fromEntries([...section.matchAll(/^```(\w+)\n([\s\S]*?)^```$/gm)].map((match) => [match[1], match[2]]));
}

/**
 * Installs an add-on whose background script (and snippet.html) runs
 * `code`, with `manifest` as its manifest.json when given; returns the
 * outcome in each: { background: { logs, errors }, page: { logs, errors } }.
 */
async function runInFirefox(run, name, code, manifest) {
  const files = snippetFiles(code);
  // Firefox opens the page (WebDriver may not), whatever the example does.
  files['open_page.js'] = "browser.runtime.onInstalled.addListener(() => browser.tabs.create({ url: 'snippet.html' }));\n";
  files['background.js'] = `import './open_page.js';\n${files['background.js']}`;
  if (manifest) files['manifest.json'] = manifest;
  await run.reinstall(files);
  const read = (background) => () => inPage(run.firstPage, (global) => global.snippet && { ...global.snippet }, null, background);
  return {
    background: await snippetOutcome(read(true), `${name} in the background script`),
    page: await snippetOutcome(read(false), `${name} in a page`),
  };
}

function assertRan(t, snippet, outcome) {
  for (const [where, seen] of Object.entries(outcome)) {
    t.diagnostic(`${where}: ${seen.logs.join(' | ')}`);
    assert.deepEqual(seen.errors, [], `${where}: ${snippet.code}`);
    assert.ok(seen.logs.length > 0, `${where}: it logged nothing`);
  }
}

describe('documentation examples in Firefox with the Linux host', () => {
  const run = new FirefoxRun();
  const example = firefoxExample();

  before(() => run.start());
  after(async () => {
    const left = await run.stop();
    run.remove();
    assert.deepEqual(left, [], `still running: ${JSON.stringify(left, null, 1)}`);
  });

  it("docs/protocol.md's Firefox example runs whole: its manifest, its install command, its background script", async (t) => {
    assert.deepEqual(Object.keys(example).sort(), ['bat', 'js', 'json', 'sh']);
    const [command] = example.sh.trim().split('\n');
    assert.match(command, /^\.\/ostrel-install install /);
    // Windows's command is the same install (e2e/install_test.py runs it under Wine).
    assert.equal(example.bat.trim(), command.replace(/^\.\/ostrel-install /, 'ostrel-install.exe '));
    // The installer beside the host the other cases use, into this run's home alone.
    const home = run.home;
    const env = { ...run.keyring.env, HOME: home, XDG_DATA_HOME: path.join(home, '.local', 'share'), XDG_STATE_HOME: path.join(home, '.local', 'state'), XDG_CONFIG_HOME: path.join(home, '.config') };
    const folder = path.dirname(linuxHost());
    const said = execFileSync('sh', ['-c', command], { cwd: folder, env, encoding: 'utf8' });
    t.diagnostic(said.trim().replaceAll('\n', ' | '));
    try {
      const snippet = SNIPPETS.find((s) => s.code === example.js);
      assert.ok(snippet, "the Firefox example's js block is one of the examples");
      assertRan(t, snippet, await runInFirefox(run, snippet.name, snippet.code, example.json));
    } finally {
      execFileSync(path.join(folder, 'ostrel-install'), ['uninstall'], { env, stdio: 'ignore' });
      run.register();
    }
  });

  // The Firefox example ran whole above.
  for (const snippet of SNIPPETS.filter((s) => s.code !== example.js)) {
    it(`${snippet.name} runs in the background script and in a page`, async (t) => {
      assertRan(t, snippet, await runInFirefox(run, snippet.name, snippet.code));
    });
  }
});
