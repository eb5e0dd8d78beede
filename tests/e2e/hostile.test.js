// Hostile page input in the real window: command bodies nested far deeper than any page writes
// are refused with a text that names the limit (crash-reporting content is dropped and answered
// with null instead, so that the page keeps forwarding), and the application keeps answering.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { startApp } from "./support/app.js";

// Posts a body built in the page, the way the page bridge posts commands, and answers the status
// with the answer's text. The bodies are built there: a 100,000-deep value would not survive
// being handed through WebDriver or JSON.stringify.
async function postNested(app, command, kind) {
  return app.driver.executeAsyncScript(
    `const [command, kind, done] = arguments;
     const deep = (levels) => "[".repeat(levels) + "]".repeat(levels);
     const event = '{"extra":{"x":' + deep(100000) + '}}';
     const bodies = {
       emit: () => '{"event":"deep","payload":' + deep(100000) + '}',
       breadcrumb: () => '{"breadcrumb":{"message":"m","data":{"x":' + deep(60000) + '}}}',
       envelope: () => JSON.stringify({
         envelope: '{"event_id":"0123456789abcdef0123456789abcdef"}\\n' +
           '{"type":"event","length":' + event.length + '}\\n' + event,
       }),
       search: () => '{"payload":{"x":' + deep(100000) + '}}',
     };
     const body = bodies[kind]();
     fetch("ipc://localhost/" + encodeURIComponent(command), {
       method: "POST",
       body,
       headers: { "Content-Type": "text/plain;charset=UTF-8" },
     }).then(
       (response) => response.text().then((text) => done({ status: response.status, text, size: body.length })),
       (error) => done({ status: 0, text: String(error), size: body.length }),
     );`,
    command,
    kind,
  );
}

describe("deeply nested command bodies", () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
  });

  // `status` and `answer`: the HTTP status and the JSON value of the answer.
  const refused = (reason) => ({ status: 400, answer: reason });
  const dropped = { status: 200, answer: null };
  const cases = [
    {
      name: "an event payload nested 100,000 deep",
      command: "plugin:event|emit",
      kind: "emit",
      ...refused("invalid args `args` for command `plugin:event|emit`: JSON nested deeper than 128 levels"),
    },
    { name: "breadcrumb data nested 60,000 deep", command: "plugin:sentry|breadcrumb", kind: "breadcrumb", ...dropped },
    { name: "an envelope whose event is nested 100,000 deep", command: "plugin:sentry|envelope", kind: "envelope", ...dropped },
    {
      name: "a search payload nested 100,000 deep",
      command: "morvat_search",
      kind: "search",
      ...refused(
        "invalid args `payload` for command `morvat_search`: JSON nested deeper than 128 levels at line 1 column 143",
      ),
    },
  ];

  for (const c of cases) {
    test(`${c.name} is answered ${c.status} and the application goes on`, async () => {
      const answer = await postNested(app, c.command, c.kind);
      assert.ok(answer.size >= 120000, `the body was ${answer.size} bytes`);
      assert.equal(answer.status, c.status, answer.text);
      assert.equal(JSON.parse(answer.text), c.answer);

      // Still alive: a service command and one of the application's own commands answer.
      assert.deepEqual(await app.invoke("plugin:app|version"), { ok: true, value: "0.5.9" });
      const count = await app.invoke("fetch_count_of_evaluations");
      assert.equal(count.ok, true, JSON.stringify(count));
    });
  }
});
