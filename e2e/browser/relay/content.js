// A content script on http://relay.test/ (a page the browser tests serve):
// it has no native messaging, and its navigator.locks is the web page's, so
// it calls the host through the service worker's relay. Content scripts
// cannot be modules: the client is imported dynamically (it is listed in
// the manifest's web_accessible_resources for that page). The outcome goes
// to the page's DOM, where the test reads it.
(async () => {
  const { AGENT_SLOT, NativeHost, isNotSetUp } = await import(chrome.runtime.getURL('ostrel/index.js'));
  const settle = async (promise) => {
    try {
      return { value: await promise };
    } catch (error) {
      return { error: { name: error.name, kind: error.kind, outcome: error.outcome, message: error.message, notSetUp: isNotSetUp(error) } };
    }
  };
  const host = new NativeHost({ relay: true });
  const outcome = {
    direct: await settle(new NativeHost().status(AGENT_SLOT)),
    update: await settle(host.update(AGENT_SLOT, () => null)),
    status: await settle(host.status(AGENT_SLOT)),
  };
  host.close();
  document.documentElement.dataset.ostrel = JSON.stringify(outcome);
})();
