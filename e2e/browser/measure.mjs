// Per-call time seen from the extension's service worker: one-shot
// (sendNativeMessage, a host process per call) against a session (one
// connectNative port kept open), for status and for save followed by load.
//
//   node e2e/browser/measure.mjs [calls]            (default 25; after the build)
//   node e2e/browser/measure.mjs writers [rounds]   (default 40)
//
// Prints the median and the range of each; the session's first call, which
// starts the host, is reported apart.
//
// "writers": two pages of the extension each save their own record to one
// slot at the same moment, `rounds` times, with the slot lock (the default)
// and without it (locks: false), each with the default retry and with
// retry: false. Counts the rounds in which both pages were told "saved",
// and the failures that reached the callers.

import { BrowserRun } from './harness.mjs';

const writers = process.argv[2] === 'writers';
const calls = Number(process.argv[writers ? 3 : 2] ?? (writers ? 40 : 25));
const run = new BrowserRun();

async function measureWriters() {
  const pages = [await run.page(), await run.page()];
  for (const locks of [undefined, false]) {
    for (const retry of [undefined, false]) {
      let bothSaved = 0;
      const failures = {};
      for (let round = 0; round < calls; round++) {
        const results = await Promise.all(
          pages.map((page, index) =>
            page.evaluate(
              async ({ index, locks, retry }) => {
                const { AGENT_SLOT, NativeHost, buildRecord } = globalThis.ostrel;
                globalThis.writer ??= {};
                const key = `${locks}-${retry}`;
                globalThis.writer[key] ??= new NativeHost({ idleMs: 60000, ...(locks === false ? { locks } : {}), ...(retry === false ? { retry } : {}) });
                const text = await buildRecord({ token: 'writer_token_0123456789', deviceId: 'd', serverUrl: 'https://a.example', label: `page ${index}` });
                return globalThis.settle(globalThis.writer[key].save(AGENT_SLOT, text));
              },
              { index, locks, retry },
            ),
          ),
        );
        if (results.every((r) => !r.error)) bothSaved++;
        for (const r of results) if (r.error) failures[r.error.message] = (failures[r.error.message] ?? 0) + 1;
      }
      console.log(`lock ${locks === false ? 'off' : 'on '}, retry ${retry === false ? 'off' : 'on '}: both told "saved" in ${bothSaved} of ${calls} rounds; failures ${JSON.stringify(failures)}`);
    }
  }
}

try {
  await run.start();
  if (writers) await measureWriters();
  else await measureCalls();
} finally {
  await run.stop();
  run.remove();
}

async function measureCalls() {
  const result = await run.evaluate(async (calls) => {
    const { NativeHost, buildRecord, AGENT_SLOT } = globalThis.ostrel;
    const text = await buildRecord({
      token: 'measure_token_0123456789', deviceId: 'd', serverUrl: 'https://a.example', label: 'measure',
    });
    const time = async (f) => {
      const start = performance.now();
      await f();
      return performance.now() - start;
    };
    const series = async (host, f) => {
      const times = [];
      for (let i = 0; i < calls; i++) times.push(await time(() => f(host)));
      return times;
    };
    const status = (host) => host.status(AGENT_SLOT);
    const saveLoad = async (host) => {
      await host.save(AGENT_SLOT, text);
      await host.load(AGENT_SLOT);
    };
    const out = {};
    const oneShot = new NativeHost({ mode: 'oneShot' });
    out['one-shot status'] = await series(oneShot, status);
    out['one-shot save+load'] = await series(oneShot, saveLoad);
    const session = new NativeHost({ idleMs: 60000 });
    out['session first call (host start)'] = [await time(() => status(session))];
    out['session status'] = await series(session, status);
    out['session save+load'] = await series(session, saveLoad);
    session.close();
    return out;
  }, calls);
  const median = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
  };
  console.log(`calls per series: ${calls}`);
  for (const [name, times] of Object.entries(result)) {
    const ms = (x) => x.toFixed(1).padStart(7);
    console.log(`${name.padEnd(34)} median ${ms(median(times))} ms   min ${ms(Math.min(...times))}   max ${ms(Math.max(...times))}`);
  }
}
