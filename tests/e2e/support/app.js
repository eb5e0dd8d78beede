// Starts the Morvat window for one test and hands out a WebDriver session on it.
//
// The environment comes from scripts/test.d/40-e2e (or a developer's shell):
//   MORVAT_BUILD_DIR       the build holding the `morvat` executable (built with MORVAT_AUTOMATION=ON)
//   MORVAT_WEBDRIVER_URL   a running WebKitWebDriver, e.g. http://127.0.0.1:4444
//   DISPLAY                the X display the window opens on
//
// Every session gets a fresh data home unless the test passes one (to start twice on one folder).

import { execFile } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

import { Builder, Capabilities } from "selenium-webdriver";

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));

export const PAGE_ORIGIN = "morvat://localhost";

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set; run the suite through scripts/test.d/40-e2e`);
  return value;
}

export function appExecutable() {
  return path.join(required("MORVAT_BUILD_DIR"), "morvat");
}

export function freshDataHome() {
  return fs.mkdtempSync(path.join(os.tmpdir(), "morvat-e2e-"));
}

export function appDataDir(dataHome) {
  return path.join(dataHome, "com.morvat.desktop");
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export class AppSession {
  constructor(driver, dataHome, statusFile) {
    this.driver = driver;
    this.dataHome = dataHome;
    this.statusFile = statusFile;
  }

  // Calls a command through the page bridge; answers { ok, value } or { ok: false, error }.
  async invoke(command, args = {}) {
    return this.driver.executeAsyncScript(
      `const [command, args, done] = arguments;
       window.__MORVAT_INTERNALS__.invoke(command, args).then(
         (value) => done({ ok: true, value }),
         (error) => done({ ok: false, error }));`,
      command,
      args,
    );
  }

  // The X window id of the app's window "Morvat" (needs xdotool).
  async windowId() {
    const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--name", "^Morvat$"]);
    const ids = stdout.trim().split(/\s+/).filter(Boolean);
    if (ids.length !== 1) throw new Error(`expected one window titled Morvat, found ${ids.length}`);
    return ids[0];
  }

  async windowGeometry() {
    const id = await this.windowId();
    const { stdout } = await run("xdotool", ["getwindowgeometry", "--shell", id]);
    const values = Object.fromEntries(stdout.trim().split("\n").map((line) => line.split("=")));
    return { width: Number(values.WIDTH), height: Number(values.HEIGHT) };
  }

  // Waits for the application process to end and answers its exit code (null on time-out).
  async exitCode(timeoutMs = 15000) {
    const deadline = Date.now() + timeoutMs;
    while (Date.now() < deadline) {
      if (fs.existsSync(this.statusFile)) {
        const text = fs.readFileSync(this.statusFile, "utf8").trim();
        if (text !== "") return Number(text);
      }
      await sleep(100);
    }
    return null;
  }

  // Ends the session; the window closes with it. Safe after the application has ended.
  async stop() {
    try {
      await this.driver.quit();
    } catch {
      // The application may already be gone (a test closed the window).
    }
    await this.exitCode(10000);
  }
}

// Starts the application in a new WebDriver session and waits until its page has loaded.
// `execTimeFile`, when given, receives the wall-clock time (ns since the epoch) of the start.
// `appArgs` are handed to the application after the harness's own options.
// `executable` replaces the build's own (a copy the test may let the updater replace).
export async function startApp({ dataHome = freshDataHome(), execTimeFile, appArgs = [], executable } = {}) {
  const statusFile = path.join(dataHome, `exit-status-${process.pid}-${Date.now()}`);
  const caps = new Capabilities();
  caps.set("browserName", "Morvat");
  caps.set("webkitgtk:browserOptions", {
    binary: path.join(here, "launch.sh"),
    args: [
      `--app=${executable ?? appExecutable()}`,
      `--data-home=${dataHome}`,
      `--status-file=${statusFile}`,
      ...(execTimeFile ? [`--exec-time-file=${execTimeFile}`] : []),
      "--automation",
      ...appArgs,
    ],
  });
  const driver = await new Builder()
    .usingServer(required("MORVAT_WEBDRIVER_URL"))
    .withCapabilities(caps)
    .build();
  const session = new AppSession(driver, dataHome, statusFile);
  await driver.wait(
    async () => (await driver.executeScript("return document.readyState")) === "complete",
    15000,
  );
  return session;
}
