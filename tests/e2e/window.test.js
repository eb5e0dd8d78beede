// The application window end to end: the real executable under Xvfb (with openbox as the window
// manager), driven through WebKitWebDriver.

import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";

import {
  AppSession,
  appDataDir,
  freshDataHome,
  pressInWindow,
  processesWithDataHome,
  startApp,
  visibleWindows,
} from "./support/app.js";
import { STEP_MS, deadline, waitFor } from "./support/wait.js";

const run = promisify(execFile);

async function sqlite(file, sql) {
  // The application may be writing a batch: wait for its lock rather than fail.
  const { stdout } = await run("sqlite3", ["-readonly", "-cmd", `.timeout ${STEP_MS}`, file, sql]);
  return stdout.trim();
}

describe("window", () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
  });

  test("opens as Morvat at 1280x800", async () => {
    const { stdout } = await run("xdotool", ["getwindowname", await app.windowId()]);
    assert.equal(stdout.trim(), "Morvat");
    assert.deepEqual(await app.windowGeometry(), { width: 1280, height: 800 });
  });

  test("says once on its standard output where its window is and how to quit", async () => {
    const line = `Morvat: the window is open on display ${process.env.DISPLAY}; close it or press Ctrl+C to quit\n`;
    await waitFor("the line on standard output", () => app.stdout() !== "");
    assert.equal(app.stdout(), line);
    // A later load of the page does not say it again.
    await app.driver.navigate().refresh();
    await waitFor("the page after the reload", async () => (await app.driver.executeScript("return document.readyState")) === "complete");
    assert.equal(app.stdout(), line);
  });

  test("can grow but cannot be made smaller than 1280x800", async () => {
    const id = await app.windowId();
    const sizeIs = (width, height) => async () => {
      const size = await app.windowGeometry();
      return size.width === width && size.height === height;
    };
    await run("xdotool", ["windowsize", id, "1400", "900"]);
    await waitFor("the window to grow to 1400x900", sizeIs(1400, 900));

    // Asked for 900x600 from 1400x900, the window manager stops at the smallest size: the size
    // changes, so there is a state to wait for, and it is the floor rather than the request.
    await run("xdotool", ["windowsize", id, "900", "600"]).catch(() => {});
    const shrunk = await waitFor("the window to shrink", async () => {
      const size = await app.windowGeometry();
      return (size.width !== 1400 || size.height !== 900) && size;
    });
    assert.deepEqual(shrunk, { width: 1280, height: 800 });
  });

  test("shows the search page from the embedded assets", async () => {
    const page = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const scripts = [...document.scripts].map((s) => s.getAttribute("src")).filter((s) => s && s.startsWith("/_next/"));
      Promise.all(scripts.map((src) => fetch(src).then((r) => [r.status, r.headers.get("content-type")])))
        .then((served) => done({
          url: location.href,
          contentType: document.contentType,
          scripts: scripts.length,
          served,
        }), (error) => done({ error: String(error) }));`);
    assert.equal(page.url, "morvat://localhost/index.html");
    assert.equal(page.contentType, "text/html");
    assert.ok(page.scripts > 0, "the document names its framework scripts");
    assert.deepEqual(page.served, page.served.map(() => [200, "text/javascript"]));
    // The framework ran: React has taken over the document and drawn the search form.
    await app.driver.wait(
      () => app.driver.executeScript(`return Object.keys(document).some((key) => key.startsWith("__reactContainer$"))
        && [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Search")`),
      STEP_MS,
      "the page scripts did not draw the search form",
    );
  });
});

describe("page commands", () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
  });

  test("a command round trip answers the run count", async () => {
    assert.deepEqual(await app.invoke("fetch_count_of_evaluations"), { ok: true, value: 0 });
  });

  test("a search reports running, then finished, to a listener", async () => {
    const outcome = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const bridge = window.__MORVAT_INTERNALS__;
      const statuses = [];
      let finished;
      const seen = new Promise((resolve) => { finished = resolve; });
      const handler = bridge.transformCallback((event) => {
        statuses.push(event.payload);
        if (event.payload === "finished") finished();
      });
      (async () => {
        await bridge.invoke("plugin:event|listen", { event: "search-status", target: { kind: "Any" }, handler });
        let answer;
        try {
          answer = await bridge.invoke("morvat_search", { payload: {
            angle: 30, input_string: "GGGTTAGGGTTAGGGTTAGGGCCCTAACCCTAACCCTAACCC",
            window_range: 10, window_shift: 2, minimal_score: 0, maximal_score: 2 } });
        } catch (error) {
          answer = { error };
        }
        // Bounded below the harness's script time-out, so that a missing event shows as such.
        await Promise.race([seen, new Promise((r) => setTimeout(r, arguments[0]))]);
        done({ answer, statuses });
      })();`, STEP_MS);
    assert.deepEqual(outcome, { answer: "Successfully saved", statuses: ["running", "finished"] });
    assert.deepEqual(await app.invoke("fetch_count_of_evaluations"), { ok: true, value: 1 });
  });

  test("the window keeps answering while a long search runs", async () => {
    // Searches run on the command thread: a service call made after a long search started is
    // answered first, and a frame is drawn meanwhile.
    const order = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const bridge = window.__MORVAT_INTERNALS__;
      const order = [];
      const sequence = "GGGTTAGGGTTAGGGTTAGGGCCCTAACCCTAACCCTAACCCAT".repeat(20000);
      const search = bridge.invoke("morvat_search", { payload: {
        angle: 30, input_string: sequence, window_range: 10, window_shift: 1, minimal_score: 0, maximal_score: 2 } })
        .then(() => order.push("search"), (error) => order.push("search failed: " + error));
      bridge.invoke("plugin:app|version").then(() => order.push("version"));
      requestAnimationFrame(() => order.push("frame"));
      search.then(() => done(order));`);
    assert.equal(order.at(-1), "search");
    assert.deepEqual([...order].sort(), ["frame", "search", "version"]);
  });

  test("a dialog question answers true for its confirming button and false when dismissed", async () => {
    const ask = async (key) => {
      await app.driver.executeScript(`
        window.__askAnswer = undefined;
        window.__MORVAT_INTERNALS__.invoke("plugin:dialog|ask", {
          message: "Update to 9.9.9 is available!", title: "Update Available", kind: "info",
          okButtonLabel: "Update", cancelButtonLabel: "Cancel",
        }).then((answer) => { window.__askAnswer = answer; }, (error) => { window.__askAnswer = "error: " + error; });`);
      const box = await waitFor("the question box", async () => (await visibleWindows("^Update Available$"))[0]);
      await pressInWindow(box, key);
      await waitFor("the answer", () => app.driver.executeScript("return window.__askAnswer !== undefined"));
      return app.driver.executeScript("return window.__askAnswer");
    };
    assert.equal(await ask("Return"), true);
    assert.equal(await ask("Escape"), false);
  });

  test("service commands outside the permission set are refused with the ACL text", async () => {
    const cases = [
      ["plugin:process|exit", { code: 0 }],
      ["plugin:window|set_title", { value: "x" }],
      ["plugin:sentry|event", {}],
    ];
    for (const [command, args] of cases) {
      assert.deepEqual(await app.invoke(command, args), {
        ok: false,
        error: `Command ${command} not allowed by ACL`,
      });
    }
    assert.deepEqual(await app.invoke("morvat_search2"), { ok: false, error: "Command morvat_search2 not found" });
  });
});

describe("data folder and lifetime", () => {
  const dataHome = freshDataHome();
  const database = path.join(appDataDir(dataHome), "morvat.db");

  test("the first start creates the data folder and morvat.db; the second skips the migration", async () => {
    assert.equal(fs.existsSync(appDataDir(dataHome)), false);
    const first = await startApp({ dataHome });
    await first.stop();
    assert.ok(fs.statSync(database).isFile());
    const migrations = await sqlite(database, "SELECT id, migration_name, applied_at FROM migrations");
    assert.match(migrations, /^1\|001_insert_from_results\.sql\|/);

    const second = await startApp({ dataHome });
    try {
      assert.deepEqual(await second.invoke("fetch_count_of_evaluations"), { ok: true, value: 0 });
    } finally {
      await second.stop();
    }
    assert.equal(await sqlite(database, "SELECT id, migration_name, applied_at FROM migrations"), migrations);
  });

  test("closing the window during a long search stops it, keeps its whole batches and exits 0", async () => {
    const home = freshDataHome();
    const db = path.join(appDataDir(home), "morvat.db");
    // Every window of a run of G is a G hit and none is a C hit, so each committed batch adds
    // exactly 480 rows. Eight million hits take many seconds to store even on a fast machine.
    const bases = 8_000_000;
    const app = await startApp({ dataHome: home });
    try {
      await app.driver.executeScript(`
        const bridge = window.__MORVAT_INTERNALS__;
        window.__statuses = [];
        const handler = bridge.transformCallback((event) => window.__statuses.push(event.payload));
        bridge.invoke("plugin:event|listen", { event: "search-status", target: { kind: "Any" }, handler })
          .then(() => bridge.invoke("morvat_search", { payload: {
            angle: 0, input_string: "G".repeat(arguments[0]), window_range: 4, window_shift: 1,
            minimal_score: 1, maximal_score: 3 } }))
          .then((answer) => { window.__answer = answer; }, (error) => { window.__answer = { error }; });`, bases);
      await waitFor("running", async () =>
        (await app.driver.executeScript("return window.__statuses")).includes("running"));
      await waitFor("a committed batch", async () =>
        Number(await sqlite(db, "SELECT COUNT(*) FROM results")) >= 480);

      await pressInWindow(await app.windowId(), "alt+F4");
      assert.equal(await app.exitCode(), 0, "the process ended with exit code 0 after the close");

      assert.equal(await sqlite(db, "PRAGMA integrity_check"), "ok");
      assert.equal(await sqlite(db, "SELECT COUNT(*) FROM evaluations"), "1");
      const rows = Number(await sqlite(db, "SELECT COUNT(*) FROM results"));
      assert.ok(rows >= 480 && rows < bases - 1, `the search was stopped part way (${rows} rows)`);
      assert.equal(rows % 480, 0, `only whole batches are stored (${rows} rows)`);
      assert.equal(await sqlite(db, "SELECT COUNT(*) FROM results WHERE source <> 'scoreG'"), "0");
    } finally {
      for (const pid of processesWithDataHome(home)) process.kill(pid, "SIGKILL");
      await app.stop();
      fs.rmSync(home, { recursive: true, force: true });
    }
  });

  test("closing the window ends the process with exit code 0", async () => {
    const app = await startApp();
    try {
      const id = await app.windowId();
      // The window manager's close (Alt+F4 in openbox), as a user closes it.
      await pressInWindow(id, "alt+F4");
      assert.equal(await app.exitCode(), 0);
    } finally {
      await app.stop();
    }
  });
});

describe("a start that fails", () => {
  // Its own limit, because the fault it catches is a start that waits for ever.
  test("an application that ends before the driver reaches it fails the start with its exit code and standard error", { timeout: deadline(120000) }, async () => {
    // A morvat.db that SQLite must treat as read-only (the write version in its header above 2,
    // which holds for root too) ends the application at start-up, before it opens a window.
    const dataHome = freshDataHome();
    const database = path.join(appDataDir(dataHome), "morvat.db");
    fs.mkdirSync(appDataDir(dataHome), { recursive: true });
    await run("sqlite3", [database, "CREATE TABLE earlier (id INTEGER);"]);
    const file = fs.openSync(database, "r+");
    fs.writeSync(file, Buffer.from([3]), 0, 1, 18);
    fs.closeSync(file);

    // Told by the application's end, not by the step's deadline, which would say "timed out".
    await assert.rejects(startApp({ dataHome }), (error) => {
      assert.match(error.message, /the application ended with exit code 101 before the driver reached it/);
      assert.match(error.message, /Failed to initialize the database: attempt to write a readonly database/);
      return true;
    });
    assert.deepEqual(processesWithDataHome(dataHome), []);
  });

  test("abandoning it leaves no process of its data home, not even one that starts as the application ends", async () => {
    // The launcher records the application's end once the application itself has gone, while
    // others of its data home may still be coming or going (the web engine's helpers outlive it
    // a moment). Here the end is recorded only after such a process has started, and that one
    // would run for ever.
    const dataHome = freshDataHome();
    const statusFile = path.join(dataHome, "exit-status");
    const env = { ...process.env, XDG_DATA_HOME: dataHome };
    const application = spawn("sleep", ["infinity"], { env, stdio: "ignore" });
    application.on("exit", () => {
      // spawn() returns once the process runs its program, so it is of the data home by now.
      spawn("sleep", ["infinity"], { env, stdio: "ignore" });
      fs.writeFileSync(statusFile, "137\n");
    });
    const session = new AppSession(null, dataHome, statusFile, path.join(dataHome, "stdout"),
      path.join(dataHome, "stderr"), new http.Agent());
    try {
      await session.abandon();
      assert.deepEqual(processesWithDataHome(dataHome), []);
      assert.equal(session.endedWith(), 137);
    } finally {
      for (const pid of processesWithDataHome(dataHome)) process.kill(pid, "SIGKILL");
      fs.rmSync(dataHome, { recursive: true, force: true });
    }
  });
});
