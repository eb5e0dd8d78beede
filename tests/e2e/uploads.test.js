// Uploads that must not harm the data folder, in the real window: a file named after the
// database's files or the uploads' copies in progress, a link planted in the folder, and a FASTA
// file with classic Mac line ends.
// Every refusal reaches the page as an error text, and the stored runs survive a restart, which
// removes the copies in progress that no writer holds locked any more.

import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { By, until } from "selenium-webdriver";

import { appDataDir, freshDataHome, startApp } from "./support/app.js";
import { STEP_MS, waitFor } from "./support/wait.js";

const SEQUENCE = "GGGTTAGGGTTAGGGTTAGGGCCCTAACCCTAACCCTAACCC".repeat(4);
const SETTINGS = { window_range: 10, window_shift: 2, minimal_score: 0, maximal_score: 2, angle: 30 };

const refusedName = (name) =>
  `The file was not saved: the name "${name}" belongs to the results database's own files. ` +
  "Rename the file and choose it again.";
const refusedCopyName = (name) =>
  `The file was not saved: the name "${name}" has the form of Morvat's own temporary upload files. ` +
  "Rename the file and choose it again.";

const bytesOf = (text) => [...Buffer.from(text, "utf8")];

// A writer of another process holding `file` locked as uploads hold their copies: flock(1) takes
// the lock, then runs a shell that says so and waits until its input ends.
async function holdLocked(file) {
  const holder = spawn("flock", ["--exclusive", file, "sh", "-c", "echo locked; exec cat >/dev/null"], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  await new Promise((resolve, reject) => {
    holder.stdout.once("data", resolve);
    holder.once("error", reject);
    holder.once("exit", (code) => reject(new Error(`flock ended (${code}) before it held ${file}`)));
  });
  return {
    release: async () => {
      if (holder.exitCode === null && holder.signalCode === null) {
        const exited = once(holder, "exit");
        holder.stdin.end();
        await exited;
      }
    },
  };
}

function button(text) {
  return By.xpath(`//button[normalize-space(.)=${JSON.stringify(text)}]`);
}

describe("uploads and the data folder", () => {
  const dataHome = freshDataHome();
  const dataDir = appDataDir(dataHome);
  const database = path.join(dataDir, "morvat.db");
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "morvat-uploads-"));
  let app;
  let runs = 0;

  const find = (locator) => app.driver.wait(until.elementLocated(locator), STEP_MS);
  const toast = () =>
    app.driver.executeScript(`const t = document.querySelector('[role="alert"]'); return t ? t.textContent : null;`);
  const runCount = async () => (await app.invoke("fetch_count_of_evaluations")).value;
  const searchFile = (fileId, content) =>
    app.invoke("morvat_search", { payload: { ...SETTINGS, input_string: "", file_id: fileId, file: bytesOf(content) } });

  before(async () => {
    app = await startApp({ dataHome });
    const first = await app.invoke("morvat_search", { payload: { ...SETTINGS, input_string: SEQUENCE, file_id: "" } });
    assert.deepEqual(first, { ok: true, value: "Successfully saved" });
    runs = 1;
  });
  after(async () => {
    await app?.stop();
  });

  test("a file named after the database or an upload's copy is refused; the database and the runs stay", async () => {
    const stored = fs.readFileSync(database);
    const listing = fs.readdirSync(dataDir).sort();

    // Chosen in the page: the file input's filter does not keep such a name out.
    const chosen = path.join(scratch, "morvat.db");
    fs.writeFileSync(chosen, `>chr1\n${SEQUENCE}\n`);
    await (await find(button("Reset"))).click();
    await (await find(button("FASTA"))).click();
    await (await find(By.css('input[type="file"]'))).sendKeys(chosen);
    await (await find(button("Search"))).click();
    assert.equal(await waitFor("the toast", toast), refusedName("morvat.db"));

    // Sent by a page script directly, with the companions' names and those of the uploads' copies
    // in progress, any case and any path.
    for (const [fileId, refusal] of [
      ["morvat.db-journal", refusedName("morvat.db-journal")],
      ["MORVAT.DB-wal", refusedName("MORVAT.DB-wal")],
      ["..\\..\\morvat.db-shm", refusedName("morvat.db-shm")],
      [".morvat-upload-4242-0.part", refusedCopyName(".morvat-upload-4242-0.part")],
      ["dir/.MORVAT-UPLOAD-1-2.PART.", refusedCopyName(".MORVAT-UPLOAD-1-2.PART.")],
    ]) {
      assert.deepEqual(await searchFile(fileId, `>x\n${SEQUENCE}\n`), { ok: false, error: refusal });
    }

    assert.equal(await runCount(), runs);
    assert.deepEqual(fs.readFileSync(database), stored);
    assert.deepEqual(fs.readdirSync(dataDir).sort(), listing);
  });

  test("a link planted in the data folder is refused, not followed", async () => {
    const outside = path.join(scratch, "outside.txt");
    fs.writeFileSync(outside, "kept as it is");
    const link = path.join(dataDir, "linked.fa");
    fs.symlinkSync(outside, link);

    const answer = await searchFile("linked.fa", `>x\n${SEQUENCE}\n`);
    assert.deepEqual(answer, {
      ok: false,
      error:
        `The file was not saved: "${link}" is a symbolic link, and uploads never follow links. ` +
        "Remove the link or rename the file.",
    });
    assert.equal(fs.readFileSync(outside, "utf8"), "kept as it is");
    assert.ok(fs.lstatSync(link).isSymbolicLink());
    assert.equal(await runCount(), runs);
  });

  test("a FASTA file with CR line ends finds the hits of the same file with LF", async () => {
    const lines = [">chr1 test", SEQUENCE.slice(0, 60), SEQUENCE.slice(60, 120), ">chr2", SEQUENCE.slice(120)];
    const totals = [];
    for (const [fileId, end] of [
      ["unix.fa", "\n"],
      ["mac.fa", "\r"],
    ]) {
      assert.deepEqual(await searchFile(fileId, lines.join(end) + end), { ok: true, value: "Successfully saved" });
      runs += 1;
      totals.push((await app.invoke("fetch_latest_results", { limit: 1, offset: 0 })).value.total_results);
    }
    assert.ok(totals[0] > 0, "the LF file has hits");
    assert.equal(totals[1], totals[0]);
  });

  test("the next start on the same data folder opens with every run", async () => {
    await app.stop();
    // What a process killed while it saved an upload leaves behind (whatever process its name
    // gives, one that ended or one that runs), and the copy a writer still holds.
    const endedPid = spawnSync("true").pid;
    const left = path.join(dataDir, `.morvat-upload-${endedPid}-0.part`);
    const reused = path.join(dataDir, `.morvat-upload-${process.pid}-0.part`);
    const held = path.join(dataDir, `.morvat-upload-${endedPid}-1.part`);
    fs.writeFileSync(left, "half an upload");
    fs.writeFileSync(reused, "half an upload, its id reused");
    fs.writeFileSync(held, "an upload on its way");
    const writer = await holdLocked(held);
    try {
      app = await startApp({ dataHome });
      assert.equal(await runCount(), runs);
      await waitFor("the copies nobody holds to be removed", () => !fs.existsSync(left) && !fs.existsSync(reused));
      assert.equal(fs.readFileSync(held, "utf8"), "an upload on its way");
    } finally {
      await writer.release();
    }
    fs.rmSync(held);
  });
});
