// Large FASTA files through the real window: a file chosen in the page is stored with exactly the
// rows the scan tool stores for it, and the window keeps answering while a request body arrives.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { By, Key, until } from "selenium-webdriver";

import { appDataDir, startApp } from "./support/app.js";
import { STEP_MS, deadline } from "./support/wait.js";

// Reading and searching a 5 MB file takes longest of all steps here.
const WAIT_MS = deadline(120000);
const build = () => process.env.MORVAT_BUILD_DIR;

// Every hit row of the database's runs, in a fixed order, without ids.
function hitRows(dbFile) {
  return execFileSync(
    "sqlite3",
    [dbFile, "SELECT source, position, sequence, score, is_palindrome FROM results ORDER BY source, position"],
    { maxBuffer: 256 * 1024 * 1024, encoding: "utf8" },
  );
}

describe("large uploads", () => {
  let app;
  let work;
  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), "morvat-upload-"));
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
    fs.rmSync(work, { recursive: true, force: true });
  });

  test("a 5 MB FASTA file chosen in the page stores the rows the scan tool stores", async () => {
    const fasta = path.join(work, "five.fasta");
    execFileSync(path.join(build(), "bench", "morvat-make-fasta"), ["5000000", fasta]);
    const driver = app.driver;
    const find = (locator) => driver.wait(until.elementLocated(locator), STEP_MS);
    const setNumber = async (label, value) => {
      const input = await find(By.xpath(`//label[normalize-space(text())=${JSON.stringify(label)}]//input`));
      await input.click();
      await input.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
      await input.sendKeys(value);
    };
    await (await find(By.xpath(`//button[normalize-space(.)="FASTA"]`))).click();
    await setNumber("Window Range", "25");
    await setNumber("Window Shift", "1");
    await setNumber("Minimal Score (abs)", "1.5");
    await setNumber("Maximal Score (abs)", "3");
    await setNumber("Angle", "30");
    await (await find(By.css('input[type="file"]'))).sendKeys(fasta);
    await driver.wait(
      () => driver.executeScript(`return performance.getEntriesByName("file-ready").length > 0`),
      WAIT_MS,
    );
    await (await find(By.xpath(`//button[normalize-space(.)="Search"]`))).click();
    // The results show once the search has finished and its rows are stored.
    await driver.wait(until.elementLocated(By.css("table tbody tr[data-position]")), WAIT_MS);
    const stored = path.join(appDataDir(app.dataHome), "five.fasta");
    assert.ok(fs.readFileSync(stored).equals(fs.readFileSync(fasta)), "the stored file is the chosen one");

    const scanData = path.join(work, "scan");
    execFileSync(path.join(build(), "bench", "morvat-scan"), [
      "--data-dir", scanData, "--window-range", "25", "--window-shift", "1", "--minimal-score", "1.5",
      "--maximal-score", "3", "--angle", "30", fasta,
    ]);
    const expected = hitRows(path.join(scanData, "morvat.db"));
    const got = hitRows(path.join(appDataDir(app.dataHome), "morvat.db"));
    assert.ok(expected.split("\n").length > 1000, "the file has hits to compare");
    assert.equal(got, expected);
  });

  test("the window answers page calls while a request body is still arriving", async () => {
    const outcome = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const bridge = window.__MORVAT_INTERNALS__;
      // Two million G bytes, the body cut in the middle of the list of numbers.
      const text = JSON.stringify({ payload: { input_string: "", file_id: "held.fasta", file: "@",
        window_range: 25, window_shift: 1, minimal_score: 1.5, maximal_score: 3, angle: 30,
        min_position: 0, max_position: 10 } });  // a few windows: the body is what matters here
      const [head, tail] = text.split('"@"');
      const body = new TextEncoder().encode(head + "[" + "71,".repeat(1999999) + "71]" + tail);
      const first = body.subarray(0, 3000001);
      const last = body.subarray(3000001);
      const address = "ipc://localhost/morvat_search?upload=held" + Date.now() + "&part=";
      const post = (url, body) => fetch(url, { method: "POST", body, headers: { "Content-Type": "text/plain;charset=UTF-8" } })
        .then(async (r) => [r.status, JSON.parse(await r.text())]);
      (async () => {
        const out = {};
        try {
          out.first = await post(address + "0", first);
          // The search's body is half read: the reader waits for the rest, nobody else does.
          out.count = await bridge.invoke("fetch_count_of_evaluations");
          out.version = await bridge.invoke("plugin:app|version");
          out.last = await post(address + "1&last", last);
          out.after = await bridge.invoke("fetch_count_of_evaluations");
        } catch (error) {
          out.error = String(error);
        }
        done(out);
      })();`);
    const runsBefore = outcome.count;
    assert.deepEqual(outcome, {
      first: [200, null],
      count: runsBefore,
      version: "0.5.9",
      last: [200, "Successfully saved"],
      after: runsBefore + 1,
    });
    const stored = fs.readFileSync(path.join(appDataDir(app.dataHome), "held.fasta"));
    assert.equal(stored.length, 2000000);
    assert.ok(stored.every((b) => b === 71));
  });
});
