// An offscreen document: no chrome.runtime.connectNative here, so the client
// reaches the host through the service worker's relay ({ relay: true }).
// The service worker asks for each step by message; the outcome (a value,
// or an error with its kind and outcome) goes back as the answer.
import { AGENT_SLOT, NativeHost, isNotSetUp } from './ostrel/index.js';

async function settle(promise) {
  try {
    return { value: await promise };
  } catch (error) {
    const { name, kind, code, message, op, outcome } = error;
    return { error: { name, kind, code, message, op, outcome, notSetUp: isNotSetUp(error) } };
  }
}

const steps = {
  ping: async () => true,
  /** Without the relay: the error says this context cannot call the host. */
  direct: () => settle(new NativeHost().status(AGENT_SLOT)),
  /** Save, load, status and delete through the relay, in a calling mode. */
  async calls({ mode, text }) {
    const host = new NativeHost({ relay: true, mode });
    const out = {
      save: await settle(host.save(AGENT_SLOT, text)),
      load: await settle(host.load(AGENT_SLOT)),
      status: await settle(host.status(AGENT_SLOT)),
      delete: await settle(host.delete(AGENT_SLOT)),
    };
    host.close();
    return out;
  },
  /** An update whose function never settles, aborted after 500 ms; then the next update of the slot. */
  async stuckUpdate(text) {
    const host = new NativeHost({ relay: true });
    await host.save(AGENT_SLOT, text);
    const controller = new AbortController();
    const call = settle(host.update(AGENT_SLOT, () => new Promise(() => {}), { signal: controller.signal }));
    await new Promise((resolve) => setTimeout(resolve, 500));
    const abortedAt = Date.now();
    controller.abort();
    const stuck = await call;
    const settledMs = Date.now() - abortedAt;
    const next = await settle(host.update(AGENT_SLOT, (current) => current.replace(/"label":"[^"]*"/, '"label":"relayed"'), { timeoutMs: 5000 }));
    await host.delete(AGENT_SLOT);
    host.close();
    return { stuck, settledMs, next };
  },
};

chrome.runtime.onMessage.addListener((message, _sender, reply) => {
  const step = message?.target === 'offscreen' && steps[message.type];
  if (!step) return false;
  Promise.resolve(step(message.arg)).then(reply);
  return true;
});
