// The smallest use of the extension client: save an agent connection record
// into the agent slot and load it back. The client's build (clients/extension,
// `npm run build`) is copied into ./ostrel/ beside this file.
import { AGENT_SLOT, NativeHost, buildRecord, parseRecord } from './ostrel/index.js';
import './test_hooks.js';

// One host process serves a burst of calls; the port closes after 3 s idle.
const host = new NativeHost();

/** Makes a new agent key pair, stores the record, and returns it as loaded. */
export async function saveAndLoad(token) {
  const text = await buildRecord({ token, deviceId: 'device-1', serverUrl: 'https://agents.example.com/v1', label: 'Work laptop' });
  await host.save(AGENT_SLOT, text);
  const { value } = await host.load(AGENT_SLOT);
  return parseRecord(value);
}

chrome.runtime.onMessage.addListener((message, _sender, reply) => {
  if (message?.type !== 'saveAndLoad') return false;
  saveAndLoad(message.token).then(
    (record) => reply({ ok: true, label: record.label }),
    (error) => reply({ ok: false, kind: error.kind, code: error.code, message: error.message }),
  );
  return true;
});
