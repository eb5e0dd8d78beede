// The update prompt in the real window: the application checks a real HTTPS update endpoint on
// 127.0.0.1 (its certificate vouched for by an authority made for this test) once per document
// load, shows the native question box "Update Available", and on "Update" installs the signed
// package in place of its executable and starts it.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";

import { By, until } from "selenium-webdriver";

import { appExecutable, pressInWindow, startApp, visibleWindows } from "./support/app.js";
import { makeCertificates } from "./support/update_server.js";
import { QUIET_MS, STEP_MS, sleep, waitFor } from "./support/wait.js";

const run = promisify(execFile);

// The visible windows titled "Update Available" (the question box).
const questionBoxes = () => visibleWindows("^Update Available$");

// Answers the question box with a key: Escape refuses (like "Cancel"), Return takes the default
// button, "Update". Keys sent to an unfocused window are ignored by GTK, so the box is focused first.
async function answerQuestionBox(key) {
  const [box] = await questionBoxes();
  await pressInWindow(box, key);
}

describe("update prompt", () => {
  let dir;
  let server;
  let app;
  const checks = [];

  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), "morvat-update-e2e-"));
    const { ca, key, cert } = await makeCertificates(dir);
    server = https.createServer({ key, cert }, (request, response) => {
      if (request.url !== "/updates/latest.json") {
        response.writeHead(404).end();
        return;
      }
      checks.push({ accept: request.headers.accept, agent: request.headers["user-agent"] });
      const base = `https://127.0.0.1:${server.address().port}`;
      response.writeHead(200, { "Content-Type": "application/json" }).end(
        JSON.stringify({
          version: "v9.9.9",
          notes: "Faster scans",
          pub_date: "2026-11-30T08:15:00Z",
          platforms: { "linux-x86_64": { url: `${base}/download/morvat`, signature: "c2lnbmF0dXJl" } },
        }),
      );
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    app = await startApp({
      appArgs: [
        `--updater-endpoint=https://127.0.0.1:${server.address().port}/updates/latest.json`,
        `--updater-ca-file=${ca}`,
      ],
    });
  });

  after(async () => {
    await app?.stop();
    await new Promise((resolve) => server?.close(resolve));
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  const dismiss = async () => {
    await answerQuestionBox("Escape");
    await waitFor("the question box to close", async () => (await questionBoxes()).length === 0);
  };

  test("offers the published version once at start", async () => {
    await waitFor("the question box", async () => (await questionBoxes()).length === 1);
    assert.equal(checks.length, 1);
    assert.equal(checks[0].accept, "application/json");
    assert.match(checks[0].agent, /^morvat-updater\/0\.5\.9$/);
    await dismiss();
  });

  test("does not check again when moving between pages, but does after a reload", async () => {
    const button = (text) => By.xpath(`//button[normalize-space(.)=${JSON.stringify(text)}]`);
    const click = async (text) => (await app.driver.wait(until.elementLocated(button(text)), STEP_MS)).click();
    const pathIs = (expected) => async () => (await app.driver.executeScript("return location.pathname")) === expected;
    await app.driver.executeScript("window.__documentMark = 'kept'");
    await click("History");
    await waitFor("the history page", pathIs("/history"));
    await click("Home");
    await waitFor("the search page", pathIs("/"));
    assert.equal(await app.driver.executeScript("return window.__documentMark ?? null"), "kept");
    await sleep(QUIET_MS); // nothing may be checked now
    assert.equal(checks.length, 1);
    assert.deepEqual(await questionBoxes(), []);

    await app.driver.navigate().refresh();
    await waitFor("the question box after the reload", async () => (await questionBoxes()).length === 1);
    assert.equal(checks.length, 2);
    await dismiss();
  });
});

// A program that records how it was started (its path and arguments) next to itself, standing in
// for the published version.
const RECORDER_SOURCE = `
#include <stdio.h>
#include <string.h>
#include <unistd.h>
int main(int argc, char** argv) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 16);
  if (n < 0) return 1;
  strcpy(self + n, ".started");
  FILE* out = fopen(self, "w");
  if (!out) return 1;
  for (int i = 0; i < argc; i++) fprintf(out, "%s\\n", argv[i]);
  fclose(out);
  return 0;
}
`;

describe("installing an update", () => {
  let dir;
  let server;
  let app;
  let executable;
  let packageBytes;
  const requests = [];

  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), "morvat-update-install-e2e-"));
    const { ca, key, cert } = await makeCertificates(dir);
    const file = (name) => path.join(dir, name);

    // The installed application is a copy, so that the build's own executable stays.
    fs.mkdirSync(file("app"));
    executable = file("app/morvat");
    fs.copyFileSync(appExecutable(), executable);
    fs.chmodSync(executable, 0o755);

    fs.writeFileSync(file("recorder.c"), RECORDER_SOURCE);
    await run("cc", ["-O1", "-o", file("package"), file("recorder.c")]);
    packageBytes = fs.readFileSync(file("package"));
    await run("minisign", ["-G", "-W", "-p", file("release.pub"), "-s", file("release.key")]);
    await run("minisign", ["-S", "-s", file("release.key"), "-m", file("package"), "-x", file("package.minisig")]);
    const pubkey = fs.readFileSync(file("release.pub")).toString("base64");
    const signature = fs.readFileSync(file("package.minisig")).toString("base64");

    server = https.createServer({ key, cert }, (request, response) => {
      requests.push({ url: request.url, accept: request.headers.accept });
      const base = `https://127.0.0.1:${server.address().port}`;
      if (request.url === "/updates/latest.json") {
        response.writeHead(200, { "Content-Type": "application/json" }).end(
          JSON.stringify({ version: "0.6.0", url: `${base}/download/morvat`, signature }),
        );
      } else if (request.url === "/download/morvat") {
        response.writeHead(200, { "Content-Type": "application/octet-stream" }).end(packageBytes);
      } else {
        response.writeHead(404).end();
      }
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    app = await startApp({
      executable,
      appArgs: [
        `--updater-endpoint=https://127.0.0.1:${server.address().port}/updates/latest.json`,
        `--updater-ca-file=${ca}`,
        `--updater-pubkey=${pubkey}`,
      ],
    });
  });

  after(async () => {
    await app?.stop();
    await new Promise((resolve) => server?.close(resolve));
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  test("on Update the signed package replaces the executable and is started", async () => {
    await waitFor("the question box", async () => (await questionBoxes()).length === 1);
    await answerQuestionBox("Return");

    const marker = `${executable}.started`;
    await waitFor("the new version to start", async () => fs.existsSync(marker));
    assert.deepEqual(fs.readFileSync(executable), packageBytes);
    assert.deepEqual(fs.readdirSync(path.dirname(executable)).sort(), ["morvat", "morvat.started"]);
    // Started at the installed path with the application's own arguments.
    const args = fs.readFileSync(marker, "utf8").trim().split("\n");
    assert.equal(args[0], executable);
    assert.ok(args.includes("--automation"), args.join(" "));
    assert.deepEqual(
      requests.map((r) => [r.url, r.accept]),
      [
        ["/updates/latest.json", "application/json"],
        ["/download/morvat", "application/octet-stream"],
      ],
    );
    // The old process closed its window to restart and has ended.
    assert.equal(await app.exitCode(), 0);
  });
});
