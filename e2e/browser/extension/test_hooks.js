// For the browser tests only: the client as a global, and a way to bring an
// outcome (value or error with its kind, code and outcome) back through the
// DevTools protocol, which keeps only the message of a thrown error.
import * as ostrel from './ostrel/index.js';

globalThis.ostrel = ostrel;

globalThis.settle = async (promise) => {
  try {
    return { value: await promise };
  } catch (error) {
    const { name, kind, code, message, op, outcome, attempts, transient, conflict, browserMessage, field, hostMessage } = error;
    const notSetUp = ostrel.isNotSetUp(error);
    return {
      error: { name, kind, code, message, op, outcome, attempts, transient, conflict, browserMessage, field, hostMessage, notSetUp },
    };
  }
};
