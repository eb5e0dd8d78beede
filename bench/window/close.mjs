// Time from closing the window to the end of the process, while a long search runs and with none.
//   during a search: a search storing about 8 million hits is started through the page bridge;
//     once its first batch is in morvat.db the window is closed as a user closes it (Alt+F4 to
//     the window manager). Measured from the moment the key was sent to the moment the launcher
//     saw the process end (polled every 5 ms), over several starts with fresh data folders.
//   idle: the same close with no search running.
// Run through bench/window/close.sh, which provides the display and the driver.

import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { promisify } from "node:util";

import { appDataDir, freshDataHome, startApp } from "../../tests/e2e/support/app.js";

const run = promisify(execFile);
const runs = Number(process.env.MORVAT_BENCH_RUNS ?? 5);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function rows(db) {
  if (!fs.existsSync(db)) return 0;
  const { stdout } = await run("sqlite3", ["-readonly", "-cmd", ".timeout 10000", db,
    "SELECT COUNT(*) FROM results"]);
  return Number(stdout.trim());
}

async function closeToExitMs(withSearch) {
  const dataHome = freshDataHome();
  const db = path.join(appDataDir(dataHome), "morvat.db");
  const app = await startApp({ dataHome });
  try {
    if (withSearch) {
      await app.driver.executeScript(`
        window.__MORVAT_INTERNALS__.invoke("morvat_search", { payload: {
          angle: 0, input_string: "G".repeat(8000000), window_range: 4, window_shift: 1,
          minimal_score: 1, maximal_score: 3 } }).catch(() => {});`);
      const deadline = Date.now() + 60000;
      while ((await rows(db)) < 480) {
        if (Date.now() > deadline) throw new Error("no batch was stored within 60 s");
        await sleep(50);
      }
    }
    const id = await app.windowId();
    await run("xdotool", ["windowactivate", "--sync", id]);
    const sentAt = performance.now();
    await run("xdotool", ["key", "--clearmodifiers", "alt+F4"]);
    for (;;) {
      if (fs.existsSync(app.statusFile) && fs.readFileSync(app.statusFile, "utf8").trim() !== "") break;
      if (performance.now() - sentAt > 60000) throw new Error("the process did not end within 60 s");
      await sleep(5);
    }
    const elapsed = performance.now() - sentAt;
    const code = fs.readFileSync(app.statusFile, "utf8").trim();
    const stored = withSearch ? await rows(db) : 0;
    return { elapsed, code, stored };
  } finally {
    await app.stop();
    fs.rmSync(dataHome, { recursive: true, force: true });
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
for (const [name, withSearch] of [["during a search", true], ["idle", false]]) {
  const results = [];
  for (let i = 0; i < runs; i += 1) results.push(await closeToExitMs(withSearch));
  const times = results.map((r) => r.elapsed);
  console.log(`${name}: close to exit, ms: ${times.map((t) => t.toFixed(0)).join(", ")}; ` +
    `median ${median(times).toFixed(0)}, max ${Math.max(...times).toFixed(0)}; ` +
    `exit codes ${results.map((r) => r.code).join(",")}` +
    (withSearch ? `; rows kept ${results.map((r) => r.stored).join(",")}` : ""));
}
console.log(`load average: ${fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);
