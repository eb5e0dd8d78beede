// Starts the Morvat window for one test and hands out a WebDriver session on it.
//
// The environment comes from scripts/test.d/40-e2e (or a developer's shell):
//   MORVAT_BUILD_DIR       the build holding the `morvat` executable (built with MORVAT_AUTOMATION=ON)
//   MORVAT_WEBDRIVER_URL   a running WebKitWebDriver, e.g. http://127.0.0.1:4444
//   DISPLAY                the X display the window opens on
//
// Every session gets a fresh data home unless the test passes one (to start twice on one folder),
// reports crashes only where the test says (nowhere unless it passes `crashDsn`), and checks for
// updates at a loopback endpoint that has none (support/update_server.js) unless the test passes
// its own updater arguments.

import { execFile } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

import { Builder, Capabilities } from "selenium-webdriver";

import { quietUpdaterArgs } from "./update_server.js";
import { STEP_MS, deadline, sleep, waitFor } from "./wait.js";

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

// Ids of the processes of this user started with XDG_DATA_HOME=`dataHome`: launch.sh sets it for
// the application, whose crash reporter inherits it, and nothing else a test starts has it (every
// application has a data home of its own while it runs).
export function processesWithDataHome(dataHome) {
  const wanted = `XDG_DATA_HOME=${dataHome}`;
  const pids = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const environment = fs.readFileSync(`/proc/${entry}/environ`, "utf8").split("\0");
      if (environment.includes(wanted)) pids.push(Number(entry));
    } catch {
      // Gone meanwhile, or another user's.
    }
  }
  return pids;
}

export class AppSession {
  // `agent` carries this session's requests to the driver, and no other's.
  constructor(driver, dataHome, statusFile, stdoutFile, stderrFile, agent) {
    this.driver = driver;
    this.dataHome = dataHome;
    this.statusFile = statusFile;
    this.stdoutFile = stdoutFile;
    this.stderrFile = stderrFile;
    this.agent = agent;
  }

  // What the application has written to its standard output so far.
  stdout() {
    return fs.existsSync(this.stdoutFile) ? fs.readFileSync(this.stdoutFile, "utf8") : "";
  }

  // What the application and its crash reporter process have written to standard error so far.
  stderr() {
    return fs.existsSync(this.stderrFile) ? fs.readFileSync(this.stderrFile, "utf8") : "";
  }

  // Runs `steps`; when they fail, the error also carries the application's standard error (and
  // its reporter's), so that a failure on a busy machine explains itself.
  async explainingFailure(steps) {
    try {
      return await steps();
    } catch (error) {
      error.message += `\n--- standard error of the application and its crash reporter\n${this.stderr()}---`;
      throw error;
    }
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

  // The X window id of the app's window "Morvat" (needs xdotool), once exactly one is shown.
  async windowId() {
    return waitFor("one visible window titled Morvat", async () => {
      const ids = await visibleWindows("^Morvat$");
      return ids.length === 1 && ids[0];
    });
  }

  // The application's process id (the window's _NET_WM_PID).
  async pid() {
    const { stdout } = await run("xdotool", ["getwindowpid", await this.windowId()]);
    return Number(stdout.trim());
  }

  async windowGeometry() {
    const id = await this.windowId();
    const { stdout } = await run("xdotool", ["getwindowgeometry", "--shell", id]);
    const values = Object.fromEntries(stdout.trim().split("\n").map((line) => line.split("=")));
    return { width: Number(values.WIDTH), height: Number(values.HEIGHT) };
  }

  // The application's exit code once it has ended (launch.sh records it), else null.
  endedWith() {
    const text = fs.existsSync(this.statusFile) ? fs.readFileSync(this.statusFile, "utf8").trim() : "";
    return text === "" ? null : Number(text);
  }

  // Waits for the application process to end and answers its exit code (null on time-out).
  async exitCode(timeoutMs = STEP_MS) {
    const end = Date.now() + timeoutMs;
    while (Date.now() < end) {
      const code = this.endedWith();
      if (code !== null) return code;
      await sleep(100);
    }
    return null;
  }

  // Saves a PNG of the window to `file`, taken from the X display rather than through the
  // driver (whose screenshot command has been seen never to answer). Each capture has a time
  // limit: one that takes longer is ended and fails the step instead of holding up the suite.
  // The page is let draw its current state first, and the window is captured until two
  // captures in a row agree, so that a screenshot never shows a frame that was still changing.
  async screenshot(file) {
    const id = await this.windowId();
    await this.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      requestAnimationFrame(() => requestAnimationFrame(() => done()));`);
    const limits = { timeout: STEP_MS, killSignal: "SIGKILL" };
    // Bare pixels (PPM: no time stamps or other metadata), so that equal frames compare equal.
    const capture = async () => {
      const { stdout } = await run("import", ["-window", id, "ppm:-"], {
        ...limits,
        encoding: "buffer",
        maxBuffer: 64 * 1024 * 1024,
      });
      return stdout;
    };
    let image = await capture();
    await waitFor("the window to stop changing", async () => {
      const next = await capture();
      const same = next.equals(image);
      image = next;
      return same;
    });
    // Converted under another name and renamed into place, so that two suites saving the same
    // name never leave a torn file.
    const partial = `${file}.${process.pid}`;
    try {
      fs.writeFileSync(`${partial}.ppm`, image);
      await run("convert", [`${partial}.ppm`, `png:${partial}.png`], limits);
      fs.renameSync(`${partial}.png`, file);
    } finally {
      fs.rmSync(`${partial}.ppm`, { force: true });
      fs.rmSync(`${partial}.png`, { force: true });
    }
  }

  // Ends the session; the window closes with it. Safe after the application has ended.
  async stop() {
    try {
      await this.driver?.quit();
    } catch {
      // The application may already be gone (a test closed the window).
    }
    this.agent?.destroy();
    await this.exitCode();
  }

  // Leaves nothing of a start that failed running: the driver's session if it has one, the
  // request for one if it is still waiting, and the application's processes, ended by force.
  // Resolves once no process of the data home is left; rejects, naming those still running, when
  // some are left after a step's deadline.
  async abandon() {
    this.abandoned = true;
    await this.driver?.quit().catch(() => {});
    // Ended with an error of its own: the client sends a request again when its connection was
    // merely reset, and the driver would start the application again for it.
    const givenUp = new Error("the start of the application was given up");
    for (const sockets of Object.values(this.agent.sockets)) {
      for (const socket of sockets) socket.destroy(givenUp);
    }
    this.agent.destroy();
    const end = Date.now() + STEP_MS;
    const running = processesWithDataHome(this.dataHome);
    killAll(running);
    // launch.sh records the application's end once it has passed on its standard error (through a
    // process of the data home): waited for first, so that this copy is not cut short.
    if (running.length > 0) await this.exitCode(Math.max(0, end - Date.now()));
    // A killed process stays in /proc a moment, the web engine's helpers may outlive the
    // application a moment, and one may have started just as the others were ended: whatever is
    // still there is ended again until nothing is left.
    for (;;) {
      const left = processesWithDataHome(this.dataHome);
      if (left.length === 0) return;
      const named = describeProcesses(left);
      killAll(left);
      if (Date.now() >= end) {
        throw new Error(`processes of data home ${this.dataHome} still running ${STEP_MS} ms after they were ended: ${named}`);
      }
      await sleep(100);
    }
  }
}

function killAll(pids) {
  for (const pid of pids) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // Ended meanwhile.
    }
  }
}

// "<pid> <command line>" of each process, for messages; those that have ended meanwhile say so.
function describeProcesses(pids) {
  return pids
    .map((pid) => {
      try {
        const commandLine = fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").join(" ").trim();
        return `${pid} ${commandLine || "(no command line)"}`;
      } catch {
        return `${pid} (ended)`;
      }
    })
    .join(", ");
}

// Gives window `id` the keyboard focus, waits until it has it, then presses `key` (xdotool key
// names, e.g. "Return", "alt+F4"). Keys sent before the focus has moved would go elsewhere.
export async function pressInWindow(id, key) {
  await waitFor(`window ${id} to have the focus`, async () => {
    await run("xdotool", ["windowactivate", id]).catch(() => {});
    const { stdout } = await run("xdotool", ["getactivewindow"]);
    return stdout.trim() === String(id);
  });
  await run("xdotool", ["key", "--clearmodifiers", key]);
}

// The ids of the visible windows whose title matches `pattern` (an xdotool regular expression).
export async function visibleWindows(pattern) {
  try {
    const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--name", pattern]);
    return stdout.trim().split(/\s+/).filter(Boolean);
  } catch {
    return []; // xdotool exits with 1 when nothing matches
  }
}

// Starts the application in a new WebDriver session and waits until its page has loaded.
// `execTimeFile`, when given, receives the wall-clock time (ns since the epoch) of the start.
// `crashDsn` is the crash-reporting service the application reports to (empty: none, whatever
// address the build carries). `appArgs` are handed to the application after the harness's own
// options, so a test's own "--updater-..." arguments win. `executable` replaces the build's own
// (a copy the test may let the updater replace). `tmpDir` replaces the application's temporary
// folder (that of its crash-dump reporter too).
//
// A start that fails (the application ended before the driver reached it, no session within a
// step's deadline, no page) rejects with the application's standard error in its message, and
// leaves nothing of the application running.
export async function startApp({ dataHome = freshDataHome(), execTimeFile, crashDsn = "", appArgs = [], executable, tmpDir } = {}) {
  const statusFile = path.join(dataHome, `exit-status-${process.pid}-${Date.now()}`);
  const stdoutFile = path.join(dataHome, `stdout-${process.pid}-${Date.now()}`);
  const stderrFile = path.join(dataHome, `stderr-${process.pid}-${Date.now()}`);
  const caps = new Capabilities();
  caps.set("browserName", "Morvat");
  caps.set("webkitgtk:browserOptions", {
    binary: path.join(here, "launch.sh"),
    args: [
      `--app=${executable ?? appExecutable()}`,
      `--data-home=${dataHome}`,
      `--status-file=${statusFile}`,
      `--stdout-file=${stdoutFile}`,
      `--stderr-file=${stderrFile}`,
      ...(execTimeFile ? [`--exec-time-file=${execTimeFile}`] : []),
      ...(tmpDir ? [`--tmp-dir=${tmpDir}`] : []),
      "--automation",
      `--crash-reporting-dsn=${crashDsn}`,
      ...(await quietUpdaterArgs()),
      ...appArgs,
    ],
  });
  const agent = new http.Agent({ keepAlive: true });
  const session = new AppSession(null, dataHome, statusFile, stdoutFile, stderrFile, agent);
  try {
    await session.explainingFailure(async () => {
      session.driver = await reachApplication(session, caps);
      // Scripts that wait inside the page (a long search: seconds on an idle machine, many times
      // that on a busy one with two cores) may take longer than a step; this is only a deadline.
      await session.driver.manage().setTimeouts({ script: deadline(300000), pageLoad: STEP_MS });
      await waitFor(
        "the first page to load",
        async () => (await session.driver.executeScript("return document.readyState")) === "complete",
      );
    });
  } catch (error) {
    // The failure of the start comes first; processes left behind are told after it.
    await session.abandon().catch((left) => {
      error.message += `\nand the start could not be abandoned: ${left.message}`;
    });
    throw error;
  }
  return session;
}

// The driver starts the application (through launch.sh) and then waits for it to connect; an
// application that ends first, or never connects, would leave that wait, and the suite, hanging.
// So the wait for a session ends when the application has ended or a step's deadline has passed;
// the caller then abandons the session, which also ends the request for it.
async function reachApplication(session, caps) {
  let outcome;
  Promise.resolve(
    new Builder()
      .usingServer(required("MORVAT_WEBDRIVER_URL"))
      .usingHttpAgent(session.agent)
      .withCapabilities(caps)
      .build(),
  ).then(
    (driver) => {
      outcome = { driver };
      // Created just as the start was given up.
      if (session.abandoned) driver.quit().catch(() => {});
    },
    (error) => {
      outcome = { error };
    },
  );
  await waitFor("a WebDriver session on the application", () => outcome ?? session.endedWith() !== null);
  if (outcome?.error) throw outcome.error;
  if (outcome) return outcome.driver;
  throw new Error(`the application ended with exit code ${session.endedWith()} before the driver reached it`);
}
