// A chromosome-sized FASTA file through the real window, the way a user searches it: FASTA mode,
// window 25, shift 1, scores 1.5 to 3, angle 30, choose the file, press Search.
//   choose until ready   from handing the file to the input to the page holding its bytes
//   click until results from the press of Search to the first result row in the table
//   peak PSS             per process (UI, web, network) and of their sum, sampled every 100 ms
//                        from the choice until the results show
//   longest stall        the largest gap between the UI process's 10 ms main-loop ticks over the
//                        same span (test builds record them with --main-loop-stalls)
// Run through bench/window/large-file.sh, which provides the display and the driver.

import { execFileSync } from "node:child_process";
import fs from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";

import { freshDataHome, startApp } from "../../tests/e2e/support/app.js";
import { appProcesses, pssKb, uiProcessOf } from "./processes.mjs";

// The driver package is installed with the end-to-end tests.
const { By, Key, until } = createRequire(new URL("../../tests/e2e/package.json", import.meta.url))(
  "selenium-webdriver",
);

const megabases = Number(process.argv[2]);
if (!(megabases > 0)) {
  console.error("usage: large-file.mjs SIZE_MBP");
  process.exit(2);
}
const build = process.env.MORVAT_BUILD_DIR;
const WAIT_MS = 600000;

const work = fs.mkdtempSync(path.join(os.tmpdir(), "morvat-bench-large-"));
const fasta = path.join(work, `generated-${megabases}mbp.fasta`);
execFileSync(path.join(build, "bench", "morvat-make-fasta"), [String(Math.round(megabases * 1e6)), fasta]);
// A user's file has long been on disk; the one just written would otherwise be flushed while the
// search commits its batches, and those commits would wait for it.
execFileSync("sync");
const fileMb = fs.statSync(fasta).size / 1e6;

const dataHome = freshDataHome();
const stallFile = path.join(work, "stalls");
const app = await startApp({ dataHome, appArgs: [`--main-loop-stalls=${stallFile}`] });
const driver = app.driver;

function sampler() {
  const ui = uiProcessOf(dataHome);
  const processes = appProcesses(ui).filter((p) => p.name !== "crash reporter");
  const peaks = new Map(processes.map((p) => [p.name, 0]));
  let peakSum = 0;
  const sample = () => {
    let sum = 0;
    for (const p of processes) {
      const kb = pssKb(p.pid);
      peaks.set(p.name, Math.max(peaks.get(p.name), kb));
      sum += kb;
    }
    peakSum = Math.max(peakSum, sum);
  };
  sample();
  const timer = setInterval(sample, 100);
  return {
    stop() {
      clearInterval(timer);
      sample();
      return { peaks, peakSum };
    },
  };
}

function longestStall(fromMs, toMs) {
  if (!fs.existsSync(stallFile)) return 0;
  let longest = 0;
  for (const line of fs.readFileSync(stallFile, "utf8").split("\n")) {
    const [at, gap] = line.split(" ").map(Number);
    // A gap ending at `at` began `gap` ms earlier: count it when it overlaps the span.
    if (at >= fromMs && at - gap <= toMs) longest = Math.max(longest, gap);
  }
  return longest;
}

const find = (locator) => driver.wait(until.elementLocated(locator), 15000);
const button = (text) => By.xpath(`//button[normalize-space(.)=${JSON.stringify(text)}]`);
async function setNumber(label, value) {
  const input = await find(By.xpath(`//label[normalize-space(text())=${JSON.stringify(label)}]//input`));
  await input.click();
  await input.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
  await input.sendKeys(value);
}

try {
  await (await find(button("FASTA"))).click();
  await setNumber("Window Range", "25");
  await setNumber("Window Shift", "1");
  await setNumber("Minimal Score (abs)", "1.5");
  await setNumber("Maximal Score (abs)", "3");
  await setNumber("Angle", "30");
  // The page marks "file-ready" (User Timing) once a chosen file's bytes are in its form; the
  // bench watches for the first result row itself.
  await driver.executeScript(`
    window.__bench = {};
    new MutationObserver(() => {
      if (window.__bench.clicked && !window.__bench.results && document.querySelector("table tbody tr[data-position]")) {
        window.__bench.results = performance.now();
      }
    }).observe(document.body, { childList: true, subtree: true });`);

  const memory = sampler();
  const chooseStart = Date.now();
  await (await find(By.css('input[type="file"]'))).sendKeys(fasta);
  const readyMark = `const m = performance.getEntriesByName("file-ready"); return m.length ? performance.timeOrigin + m[0].startTime : null;`;
  await driver.wait(async () => (await driver.executeScript(readyMark)) !== null, WAIT_MS);
  const readyAt = await driver.executeScript(readyMark);

  const clickStart = Date.now();
  await driver.executeScript("window.__bench.clicked = true");
  await (await find(button("Search"))).click();
  await driver.wait(() => driver.executeScript("return window.__bench.results !== undefined"), WAIT_MS);
  const resultsAt = await driver.executeScript("return performance.timeOrigin + window.__bench.results");
  const { peaks, peakSum } = memory.stop();
  // A refused search shows a toast and never a row: the wait above would have run out.
  const toast = await driver.executeScript(
    `const t = document.querySelector('[role="alert"]'); return t ? t.textContent : null;`);

  // The kernel's "kB" are KiB; the figures are MB of 10^6 bytes, like the file sizes.
  const mb = (kb) => `${((kb * 1024) / 1e6).toFixed(0)} MB`;
  console.log(`file: ${megabases} Mbp generated FASTA (${fileMb.toFixed(1)} MB), window 25, shift 1, scores 1.5-3, angle 30`);
  console.log(`choose until ready:   ${((readyAt - chooseStart) / 1000).toFixed(2)} s`);
  console.log(`click until results:  ${((resultsAt - clickStart) / 1000).toFixed(2)} s`);
  for (const [name, kb] of peaks) console.log(`peak PSS ${name.padEnd(20)} ${mb(kb)}`);
  console.log(`peak PSS of the sum:  ${mb(peakSum)}`);
  console.log(`longest main-thread stall: ${longestStall(chooseStart, resultsAt).toFixed(0)} ms (largest gap between 10 ms ticks)`);
  console.log(`load average: ${os.loadavg().map((l) => l.toFixed(2)).join(" ")} (${os.cpus().length} cores)`);
  if (toast) console.log(`the page showed: ${toast}`);
} finally {
  await app.stop();
  fs.rmSync(work, { recursive: true, force: true });
  fs.rmSync(dataHome, { recursive: true, force: true });
}
