// Waiting for a state, never for a time. Every deadline is generous: on a busy machine a step may
// take many times longer than on an idle one, and a deadline is only there to end a test that
// would otherwise wait for ever. MORVAT_E2E_DEADLINE_SCALE multiplies every deadline (a slower
// machine than any seen so far): a positive decimal number such as 2 or 1.5, read the same way by
// the test scripts (tests/support/deadline.sh). Anything else is refused, never taken as 1.

function deadlineScale(text) {
  if (text === undefined || text === "") return 1;
  const value = Number(text);
  if (!/^([0-9]+(\.[0-9]*)?|\.[0-9]+)$/.test(text) || !(value > 0)) {
    throw new Error(`MORVAT_E2E_DEADLINE_SCALE must be a positive number such as 2 or 1.5, not "${text}"`);
  }
  return value;
}

const scale = deadlineScale(process.env.MORVAT_E2E_DEADLINE_SCALE);

// The usual deadline of one step.
export const STEP_MS = 60000 * scale;

export function deadline(ms) {
  return ms * scale;
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `check` until it answers a truthy value and answers that value. A check that throws
// counts as not yet; its last error is part of the time-out message.
export async function waitFor(what, check, timeoutMs = STEP_MS) {
  const end = Date.now() + timeoutMs;
  let lastError;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
      lastError = undefined;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() >= end) {
      const reason = lastError ? ` (last error: ${lastError.message ?? lastError})` : "";
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}${reason}`);
    }
    await sleep(100);
  }
}

// A quiet period for a check that something does NOT happen. A slow machine can only make such
// a check miss a fault, never fail a correct program; use it for nothing else.
export const QUIET_MS = 1500;
