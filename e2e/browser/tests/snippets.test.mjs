// Every code example of the README, docs/protocol.md and the client's README
// runs as written in an extension's service worker and in one of its pages,
// against each real host (Windows under Wine, and Linux), so an example that
// breaks fails here.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { BrowserRun, PLATFORMS } from '../harness.mjs';
import { runSnippet, snippetsOf } from '../snippets.mjs';

const SNIPPETS = ['README.md', 'docs/protocol.md', 'clients/extension/README.md'].flatMap(snippetsOf);

for (const platform of Object.keys(PLATFORMS)) describe(`documentation examples with the ${platform} host`, () => {
  const run = new BrowserRun({ platform });

  before(() => run.start());
  after(async () => {
    const left = await run.stop();
    run.remove();
    assert.deepEqual(left, [], `still running: ${JSON.stringify(left, null, 1)}`);
  });

  it('there are examples to run in each document', () => {
    for (const file of ['README.md', 'docs/protocol.md', 'clients/extension/README.md']) {
      assert.ok(SNIPPETS.some((s) => s.name.startsWith(file)), `no js example in ${file}`);
    }
  });

  for (const snippet of SNIPPETS) {
    it(`${snippet.name} runs in the service worker and in a page`, async (t) => {
      const outcome = await runSnippet(run, snippet);
      for (const [where, seen] of Object.entries(outcome)) {
        t.diagnostic(`${where}: ${seen.logs.join(' | ')}`);
        assert.deepEqual(seen.errors, [], `${where}: ${snippet.code}`);
        assert.ok(seen.logs.length > 0, `${where}: it logged nothing`);
      }
    });
  }
});
