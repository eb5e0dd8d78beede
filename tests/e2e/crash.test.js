// Page errors and breadcrumbs of the real window reach the crash-reporting service through the
// native client: the page bridge script forwards them to the "sentry" plugin, which sends them
// with the native scope to the loopback service of support/envelope_recorder.js. A crash of the
// application process reaches the same service through the crash-dump reporter process.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { after, afterEach, before, beforeEach, describe, test } from "node:test";

import { freshDataHome, startApp } from "./support/app.js";
import { EnvelopeRecorder, exceptionValue } from "./support/envelope_recorder.js";
import { deadline, waitFor } from "./support/wait.js";

// Throws `message` from a timer, so the page SDK sees an uncaught error.
async function throwInPage(app, message) {
  await app.driver.executeScript(`setTimeout(() => { throw new Error(arguments[0]); }, 0);`, message);
}

// Counts the page's calls to the crash-reporting plugin that the native side has not answered
// yet. Page commands are fetches of ipc://localhost/<command>, looked up at call time.
async function countForwards(app) {
  await app.driver.executeScript(`
    if (window.__forwardsPending !== undefined) return;
    window.__forwardsPending = 0;
    const inner = window.fetch;
    window.fetch = function (url, ...rest) {
      if (typeof url !== "string" || !url.startsWith("ipc://localhost/plugin%3Asentry")) return inner.call(this, url, ...rest);
      window.__forwardsPending += 1;
      return inner.call(this, url, ...rest).finally(() => { window.__forwardsPending -= 1; });
    };`);
}

// Waits until every forward the page has made so far has reached the native side.
const forwardsAnswered = (app) =>
  waitFor("the page's forwards to be answered", () => app.driver.executeScript("return window.__forwardsPending === 0"));

describe("page errors", () => {
  let recorder;
  let app;
  before(async () => {
    recorder = new EnvelopeRecorder();
    await recorder.start();
    app = await startApp({ crashDsn: recorder.dsn });
    // The SDK is up once the page has its global.
    await waitFor("the page SDK", () => app.driver.executeScript("return typeof window.Sentry === 'object'"));
    await countForwards(app);
  });
  after(async () => {
    await app?.stop();
    await recorder?.stop();
  });

  test("a thrown error becomes one event, rewritten as a page event of the native release", async () => {
    const marker = `thrown-${randomUUID()}`;
    await throwInPage(app, marker);
    const events = await recorder.waitForEvents((e) => exceptionValue(e) === marker);
    // Envelopes leave in the order they were made: once a later one is in, a second copy of the
    // first would be too.
    const later = `later-${randomUUID()}`;
    await throwInPage(app, later);
    await recorder.waitForEvents((e) => exceptionValue(e) === later);
    assert.equal(recorder.events((e) => exceptionValue(e) === marker).length, 1);
    const [event] = events;
    assert.equal(event.platform, "javascript");
    assert.equal(event.release, "morvat-desktop@0.1.0");
    assert.equal(event.dist, undefined);
    assert.ok(event.request, "the SDK adds the page request");
    assert.equal(event.request.headers?.["User-Agent"], undefined);
    assert.match(event.request.url, /^morvat:\/\/localhost\//);
  });

  test("breadcrumbs are forwarded to the native scope, those of page commands are not", async () => {
    const marker = `crumbs-${randomUUID()}`;
    // The filter: commands travel to ipc:// (or http(s)://localhost); the match is case-sensitive.
    await app.driver.executeScript(
      `const m = arguments[0];
       const add = (url, n) => Sentry.addBreadcrumb({ category: "fetch", message: m + "-" + n, data: url === undefined ? undefined : { url } });
       add("ipc://localhost/fetch_count_of_evaluations", "ipc");
       add("http://localhost/x", "http");
       add("https://localhost/x", "https");
       add("HTTP://localhost/x", "capital");
       add(undefined, "no-data");
       add(5, "url-not-text");
       console.log(m + "-console");`,
      marker,
    );
    // A real page command records its own (filtered) fetch breadcrumb.
    assert.equal((await app.invoke("plugin:app|version")).ok, true);
    // Every breadcrumb the page forwarded is in the native scope before the error is made.
    await forwardsAnswered(app);
    await throwInPage(app, marker);
    const [event] = await recorder.waitForEvents((e) => exceptionValue(e) === marker);
    assert.ok(event, "the error arrived");
    const crumbs = (event.breadcrumbs?.values ?? []).map((b) => b.message ?? "");
    const mine = crumbs.filter((m) => m.startsWith(marker)).map((m) => m.slice(marker.length + 1));
    assert.deepEqual(mine, ["capital", "no-data", "url-not-text", "console"]);
    for (const crumb of event.breadcrumbs.values) {
      const url = crumb.data?.url;
      assert.ok(!(typeof url === "string" && url.startsWith("ipc://")), `ipc breadcrumb forwarded: ${url}`);
    }
    const consoleCrumb = event.breadcrumbs.values.find((b) => b.message === `${marker}-console`);
    assert.equal(consoleCrumb.level, "info");
    assert.equal(consoleCrumb.category, "console");
  });

  test("an envelope with a byte attachment travels as bytes and keeps the attachment", async () => {
    const marker = `attached-${randomUUID()}`;
    await app.driver.executeScript(
      `Sentry.withScope((scope) => {
         scope.addAttachment({ filename: "bytes.bin", data: new Uint8Array([0, 1, 2, 10, 255]) });
         scope.addAttachment({ filename: "note.txt", data: "text\\nline", contentType: "text/plain" });
         Sentry.captureException(new Error(arguments[0]));
       });`,
      marker,
    );
    await recorder.waitForEvents((e) => exceptionValue(e) === marker);
    const envelope = recorder.envelopes.find((env) =>
      env.items.some((item) => item.headers.type === "event" && exceptionValue(item.json()) === marker),
    );
    assert.ok(envelope, "the event arrived");
    const attachments = envelope.items.filter((item) => item.headers.type === "attachment");
    assert.deepEqual(
      attachments.map((item) => [item.headers.filename, item.headers.content_type]),
      [["bytes.bin", undefined], ["note.txt", "text/plain"]],
    );
    assert.deepEqual([...attachments[0].payload], [0, 1, 2, 10, 255]);
    assert.equal(attachments[1].payload.toString("utf8"), "text\nline");
  });

  test("console values the native side cannot take are dropped, and later errors still arrive", async () => {
    await app.driver.executeScript(`
      window.__bridgeFailures = [];
      const inner = console.error;
      console.error = function (...args) {
        if (String(args[0]).startsWith("Sending the")) window.__bridgeFailures.push(String(args[0]));
        return inner.apply(this, args);
      };`);
    // Each value is logged, then an error is thrown: the error arrives only if the page is still
    // forwarding after the value's breadcrumb.
    const nested = (levels) => `let v = { leaf: true }; for (let i = 0; i < ${levels}; i += 1) v = { next: v }; return v;`;
    const values = {
      // Past what the native side reads.
      "nested 200 deep": nested(200),
      // Past what the page can write as JSON.
      "nested 100000 deep": nested(100000),
      "holding itself": "const v = { name: 'node' }; v.self = v; return v;",
      "a BigInt": "return 10n;",
    };
    for (const [name, make] of Object.entries(values)) {
      const marker = `${name.replaceAll(" ", "-")}-${randomUUID()}`;
      await app.driver.executeScript(`console.log(arguments[0], (() => { ${make} })());`, marker);
      await forwardsAnswered(app);
      assert.deepEqual(await app.driver.executeScript("return window.__bridgeFailures"), [], name);
      await throwInPage(app, marker);
      const [event] = await recorder.waitForEvents((e) => exceptionValue(e) === marker);
      const logged = (event.breadcrumbs?.values ?? []).filter((b) => (b.message ?? "").startsWith(`${marker} `));
      assert.deepEqual(logged, [], `${name}: the value's breadcrumb is not stored`);
    }
  });

  // Runs last in this window: it stops the page's forwarding for good, and closes the window.
  test("after a refused call the page forwards nothing more", async () => {
    const before = `before-${randomUUID()}`;
    await throwInPage(app, before);
    assert.equal((await recorder.waitForEvents((e) => exceptionValue(e) === before)).length, 1);

    // The native side refuses a breadcrumb level it does not know; the bridge says so on the
    // console and stops forwarding in the same step.
    await app.driver.executeScript(`
      window.__consoleErrors = [];
      const inner = console.error;
      console.error = function (...args) { window.__consoleErrors.push(String(args[0])); return inner.apply(this, args); };
      Sentry.addBreadcrumb({ message: "refused", level: "verbose" });`);
    await waitFor("the refusal to reach the page", () =>
      app.driver.executeScript(`return window.__consoleErrors.some((m) => m.startsWith("Sending the breadcrumb to the native side failed"))`),
    );
    const afterMarker = `after-${randomUUID()}`;
    await throwInPage(app, afterMarker);
    // The SDK's flush waits for its sends up to the limit given: a deadline like any other.
    const delivered = await app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       Sentry.flush(arguments[0]).then(done, () => done("flush failed"));`,
      deadline(2000),
    );
    assert.equal(delivered, true, "the SDK still believes everything was delivered");
    // Whatever the page did send has reached the native side, and closing the application sends
    // all it holds before its session: once the process has ended, the service has seen it all.
    await forwardsAnswered(app);
    await app.stop();
    assert.equal(await app.exitCode(), 0);
    assert.ok(
      recorder.items("session").some((item) => item.json().status === "exited"),
      "the closing session arrived",
    );
    assert.equal(recorder.events((e) => exceptionValue(e) === afterMarker).length, 0);
  });
});

describe("release health", () => {
  let recorder;
  beforeEach(async () => {
    recorder = new EnvelopeRecorder();
    await recorder.start();
  });
  afterEach(async () => {
    await recorder?.stop();
  });

  test("one start and close of the application sends its session, ended as exited", async () => {
    const app = await startApp({ crashDsn: recorder.dsn });
    await app.stop();
    assert.equal(await app.exitCode(), 0);
    const sessions = recorder.items("session").map((item) => item.json());
    // The reporter process sends no session of its own unless the application crashed.
    assert.equal(sessions.length, 1, JSON.stringify(sessions));
    const [session] = sessions;
    assert.equal(session.status, "exited");
    assert.equal(session.init, true);
    assert.equal(session.errors, 0);
    assert.deepEqual(session.attrs, { release: "morvat-desktop@0.1.0", environment: "production" });
    assert.equal(recorder.events().length, 0);
  });

  // The reporter process is the executable started again: it must report where the application
  // was told to, or the dump goes to the build's own address.
  test("a crash of the application is sent by its reporter with the dump, the session ended as crashed", async () => {
    const app = await startApp({ crashDsn: recorder.dsn });
    try {
      await app.explainingFailure(async () => {
        process.kill(await app.pid(), "SIGSEGV");
        const [event] = await recorder.waitForEvents((e) => e.level === "fatal");
        assert.equal(await app.exitCode(), 128 + 11, "the application died of its signal");
        assert.equal(event.release, "morvat-desktop@0.1.0");
        const envelope = recorder.envelopes.find((env) =>
          env.items.some((item) => item.headers.type === "event" && item.json().event_id === event.event_id),
        );
        const dumps = envelope.items.filter((item) => item.headers.attachment_type === "event.minidump");
        assert.equal(dumps.length, 1);
        assert.equal(dumps[0].payload.subarray(0, 4).toString("latin1"), "MDMP");
        assert.deepEqual(
          envelope.items.filter((item) => item.headers.type === "session").map((item) => item.json().status),
          ["crashed"],
        );
      });
    } finally {
      await app.stop();
    }
  });

  // On a machine whose temporary folder is shared, "Crashes" is the first crashed user's, or
  // anyone's who made it in advance; the next user's dumps go to a private folder of their own.
  test("a dump still arrives when the temporary folder's Crashes folder is another user's", { skip: process.getuid() !== 0 && "needs root to give a folder away" }, async () => {
    const tmpDir = path.join(freshDataHome(), "tmp");
    const shared = path.join(tmpDir, "Crashes");
    fs.mkdirSync(shared, { recursive: true });
    fs.chmodSync(shared, 0o777);
    fs.chownSync(shared, 65534, 65534);
    const app = await startApp({ crashDsn: recorder.dsn, tmpDir });
    try {
      await app.explainingFailure(async () => {
        process.kill(await app.pid(), "SIGSEGV");
        await recorder.waitForEvents((e) => e.level === "fatal");
        assert.equal(await app.exitCode(), 128 + 11, "the application died of its signal");
        const dumps = recorder.envelopes.flatMap((env) => env.items).filter((item) => item.headers.attachment_type === "event.minidump");
        assert.equal(dumps.length, 1);
        assert.equal(dumps[0].payload.subarray(0, 4).toString("latin1"), "MDMP");
        const own = fs.lstatSync(path.join(tmpDir, `Crashes-${process.getuid()}`));
        assert.ok(own.isDirectory());
        assert.equal(own.mode & 0o7777, 0o700);
        assert.deepEqual(fs.readdirSync(shared), [], "nothing written to the other user's folder");
        assert.equal(fs.lstatSync(shared).uid, 65534);
      });
    } finally {
      await app.stop();
    }
  });
});
