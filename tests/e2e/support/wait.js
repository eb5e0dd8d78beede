// Waiting for a state, never for a time. Every deadline is generous: on a busy machine a step may
// take many times longer than on an idle one, and a deadline is only there to end a test that
// would otherwise wait for ever. MORVAT_E2E_DEADLINE_SCALE multiplies every deadline (a slower
// machine than any seen so far): a positive decimal number of at most 1000, such as 2 or 1.5, read
// the same way by the test scripts (tests/support/deadline.sh), the C++ tests
// (tests/support/deadline.hpp) and CMake for CTest's limits (tests/support/deadline.cmake).
// Anything else is refused, never taken as 1 or as 1000. At most 1000, so that every scaled
// deadline still fits where it goes: a JavaScript timer holds 2^31-1 ms (about 24.8 days), and the
// longest deadline of the window and page tests is 300 s (the script time-out of a session).
//
// A deadline is whole milliseconds, rounded up: the driver's time-outs and execFile's `timeout`
// take nothing else. Every reader counts in whole numbers, so that all give the same deadline to
// the millisecond: the scale is taken in millionths, rounded up past the sixth decimal.

function deadlineScale(text) {
  if (text === undefined || text === "") return { whole: 1, millionths: 0 };
  const refused = new Error(
    `MORVAT_E2E_DEADLINE_SCALE must be a positive number of at most 1000, such as 2 or 1.5, not "${text}"`,
  );
  if (!/^([0-9]+(\.[0-9]*)?|\.[0-9]+)$/.test(text)) throw refused;
  const [wholeDigits, fraction = ""] = text.split(".");
  const significant = wholeDigits.replace(/^0+/, "");
  if (significant.length > 4) throw refused;
  const whole = Number(significant);
  const millionths = Number(fraction.slice(0, 6).padEnd(6, "0")) + (/[1-9]/.test(fraction.slice(6)) ? 1 : 0);
  const inMillionths = whole * 1_000_000 + millionths;
  if (inMillionths === 0 || inMillionths > 1_000_000_000) throw refused;
  return { whole, millionths };
}

const scale = deadlineScale(process.env.MORVAT_E2E_DEADLINE_SCALE);

export function deadline(ms) {
  const whole = Math.ceil(ms);
  return whole * scale.whole + Math.ceil((whole * scale.millionths) / 1_000_000);
}

// The usual deadline of one step.
export const STEP_MS = deadline(60000);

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
