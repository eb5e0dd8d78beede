// Start-up time and idle memory of the application window.
//   exec to page loaded: from just before the executable starts to the end of the page's load
//     event (both wall-clock), over several starts with fresh data folders (automation build).
//   idle memory: PSS of the UI process and its WebKit network and web processes, a few seconds
//     after start, with no driver attached (any build).
// Run through bench/window/run.sh, which provides the display and the driver.

import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { freshDataHome, startApp } from "../../tests/e2e/support/app.js";
import { appProcesses, pssKb } from "./processes.mjs";

const runs = Number(process.env.MORVAT_BENCH_RUNS ?? 7);
const memoryBuild = process.env.MORVAT_MEMORY_BUILD_DIR ?? process.env.MORVAT_BUILD_DIR;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function startupMs() {
  const dataHome = freshDataHome();
  const execTimeFile = path.join(dataHome, "exec-time");
  const app = await startApp({ dataHome, execTimeFile });
  try {
    await app.driver.wait(
      () => app.driver.executeScript(
        "const n = performance.getEntriesByType('navigation')[0]; return n && n.loadEventEnd > 0"),
      15000,
    );
    const loadedAt = await app.driver.executeScript(
      "return performance.timeOrigin + performance.getEntriesByType('navigation')[0].loadEventEnd");
    const execAt = Number(BigInt(fs.readFileSync(execTimeFile, "utf8").trim()) / 1000n) / 1000;
    return loadedAt - execAt;
  } finally {
    await app.stop();
  }
}

async function idleMemory() {
  const dataHome = freshDataHome();
  const app = spawn(path.join(memoryBuild, "morvat"), [], {
    env: { ...process.env, XDG_DATA_HOME: dataHome },
    stdio: "ignore",
  });
  try {
    await sleep(6000);
    return appProcesses(app.pid).map((p) => ({ ...p, pssKb: pssKb(p.pid) }));
  } finally {
    app.kill("SIGTERM");
  }
}

const times = [];
for (let i = 0; i < runs; i += 1) times.push(await startupMs());
times.sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
console.log(`exec to page loaded (${runs} starts): median ${median.toFixed(0)} ms, ` +
  `min ${times[0].toFixed(0)} ms, max ${times[times.length - 1].toFixed(0)} ms`);

const memory = await idleMemory();
// The kernel's "kB" are KiB; the figures are MB of 10^6 bytes.
const mb = (kb) => `${((kb * 1024) / 1e6).toFixed(1)} MB`;
for (const p of memory) console.log(`idle PSS ${p.name.padEnd(18)} ${mb(p.pssKb)}`);
const total = memory.reduce((sum, p) => sum + p.pssKb, 0);
console.log(`idle PSS total (${memory.length} processes): ${mb(total)} (${os.cpus().length} cores)`);
