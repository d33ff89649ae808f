// One extension writing one slot from two of its pages at once, against each
// real host (Windows under Wine, and Linux): the client's per-slot lock keeps its writers apart,
// so concurrent updates never lose one another's changes and concurrent
// saves never meet "Cannot replace the protected agent record.", and an
// update stopped while its function runs frees the slot for the others.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { BrowserRun, PLATFORMS } from '../harness.mjs';

const UPDATES_PER_PAGE = 50;
const SAVES_PER_PAGE = 40;

for (const platform of Object.keys(PLATFORMS)) describe(`two pages of one extension writing one slot, ${platform} host`, () => {
  const run = new BrowserRun({ platform });
  let pages;

  before(async () => {
    await run.start();
    pages = [await run.page(), await run.page()];
  });
  after(async () => {
    const left = await run.stop();
    run.remove();
    assert.deepEqual(left, [], `still running: ${JSON.stringify(left, null, 1)}`);
  });

  it(`${UPDATES_PER_PAGE} concurrent updates from each page raise the counter to ${2 * UPDATES_PER_PAGE}, each seeing the one before`, async (t) => {
    await run.evaluate(async () => {
      const { AGENT_SLOT, NativeHost, buildRecord } = globalThis.ostrel;
      const host = new NativeHost();
      const text = await buildRecord({ token: 'counter_token_0123456789', deviceId: 'd', serverUrl: 'https://a.example', label: 'n=0' });
      await host.save(AGENT_SLOT, text);
      host.close();
    });
    const started = Date.now();
    const results = await Promise.all(
      pages.map((page) =>
        page.evaluate(async (count) => {
          const { AGENT_SLOT, NativeHost } = globalThis.ostrel;
          const host = new NativeHost();
          const seen = [];
          const raise = (text) => {
            const record = JSON.parse(text);
            const k = Number(/^n=(\d+)$/.exec(record.label)[1]);
            seen.push(k);
            record.label = `n=${k + 1}`;
            return JSON.stringify(record);
          };
          const outcomes = await Promise.all(Array.from({ length: count }, () => globalThis.settle(host.update(AGENT_SLOT, raise))));
          host.close();
          return { seen, failures: outcomes.filter((o) => o.error).map((o) => `${o.error.name}: ${o.error.message}`) };
        }, UPDATES_PER_PAGE),
      ),
    );
    const seconds = (Date.now() - started) / 1000;
    const final = await run.evaluate(async () => {
      const host = new globalThis.ostrel.NativeHost({ mode: 'oneShot' });
      return globalThis.ostrel.parseRecord((await host.load('agent')).value).label;
    });
    t.diagnostic(`final label ${final}; ${results.map((r) => r.failures.length)} failures per page; ${seconds.toFixed(1)} s`);
    assert.deepEqual(results.flatMap((r) => r.failures), []);
    assert.equal(final, `n=${2 * UPDATES_PER_PAGE}`);
    const seen = results.flatMap((r) => r.seen).sort((a, b) => a - b);
    assert.deepEqual(seen, Array.from({ length: 2 * UPDATES_PER_PAGE }, (_, k) => k), 'every update saw the previous result');
  });

  it('an update whose function never settles, aborted after 500 ms, rejects within 1 s and the slot is free again, in both pages', { timeout: 60000 }, async (t) => {
    // Page 0 holds the slot in an update that never returns; page 1 waits for the slot meanwhile.
    await pages[0].evaluate(() => {
      const { AGENT_SLOT, NativeHost } = globalThis.ostrel;
      globalThis.stuck = new NativeHost();
      const controller = new AbortController();
      globalThis.stuckOutcome = (async () => {
        let sawSignal;
        let called;
        const functionCalled = new Promise((resolve) => {
          called = resolve;
        });
        const call = globalThis.settle(
          globalThis.stuck.update(AGENT_SLOT, (_text, signal) => {
            sawSignal = signal;
            called();
            return new Promise(() => {});
          }, { signal: controller.signal }),
        );
        // The 500 ms run from the function's call, so that a slow host start
        // (Wine on a busy machine) cannot move the abort into the load.
        await Promise.race([functionCalled, call]);
        const started = Date.now();
        await new Promise((resolve) => setTimeout(resolve, 500));
        const abortedAt = Date.now();
        controller.abort();
        return { ...(await call), waitedMs: abortedAt - started, settledMs: Date.now() - abortedAt, signalAborted: sawSignal?.aborted };
      })();
    });
    const waiting = pages[1].evaluate(async () => {
      const { AGENT_SLOT, NativeHost } = globalThis.ostrel;
      const host = new NativeHost();
      const outcome = await globalThis.settle(host.update(AGENT_SLOT, (text) => (text === null ? null : text.replace(/"label":"[^"]*"/, '"label":"from page 1"'))));
      host.close();
      return outcome;
    });
    const stuck = await pages[0].evaluate(() => globalThis.stuckOutcome);
    t.diagnostic(`aborted after ${stuck.waitedMs} ms; settled ${stuck.settledMs} ms after the abort`);
    assert.equal(stuck.error?.kind, 'aborted', JSON.stringify(stuck));
    assert.equal(stuck.error.outcome, 'not-sent');
    assert.ok(stuck.settledMs < 1000, `settled ${stuck.settledMs} ms after the abort`);
    assert.equal(stuck.signalAborted, true, "the update function's signal aborted");
    const other = await waiting;
    assert.equal(other.error, undefined, JSON.stringify(other.error));
    assert.match(other.value.value, /"label":"from page 1"/);
    const next = await pages[0].evaluate(async () => {
      const { AGENT_SLOT } = globalThis.ostrel;
      const status = await globalThis.settle(globalThis.stuck.status(AGENT_SLOT, { timeoutMs: 5000 }));
      const update = await globalThis.settle(
        globalThis.stuck.update(AGENT_SLOT, (text) => text.replace(/"label":"[^"]*"/, '"label":"after the abort"'), { timeoutMs: 5000 }),
      );
      globalThis.stuck.close();
      return { status, update };
    });
    assert.equal(next.status.value?.present, true, JSON.stringify(next.status));
    assert.match(next.update.value?.value ?? JSON.stringify(next.update), /"label":"after the abort"/);
  });

  it(`${SAVES_PER_PAGE} concurrent saves from each page all succeed; none meets "Cannot replace"`, async (t) => {
    const results = await Promise.all(
      pages.map((page, index) =>
        page.evaluate(
          async ({ count, index }) => {
            const { AGENT_SLOT, NativeHost, buildRecord } = globalThis.ostrel;
            const host = new NativeHost();
            const texts = [];
            for (let k = 0; k < count; k++) {
              texts.push(await buildRecord({ token: 'writer_token_0123456789', deviceId: 'd', serverUrl: 'https://a.example', label: `page ${index} save ${k}` }));
            }
            const outcomes = await Promise.all(texts.map((text) => globalThis.settle(host.save(AGENT_SLOT, text))));
            host.close();
            return outcomes.filter((o) => o.error).map((o) => `${o.error.name}: ${o.error.message} (${o.error.attempts} attempts)`);
          },
          { count: SAVES_PER_PAGE, index },
        ),
      ),
    );
    const failures = results.flat();
    t.diagnostic(`${2 * SAVES_PER_PAGE} saves, ${failures.length} failed`);
    assert.deepEqual(failures.filter((f) => f.includes('Cannot replace')), [], 'a lost race reached a caller');
    assert.deepEqual(failures, []);
  });
});
