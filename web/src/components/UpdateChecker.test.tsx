import { render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import UpdateChecker from "./UpdateChecker";

const update = (body: string | null) => ({
  rid: 7,
  available: true,
  currentVersion: "0.5.9",
  version: "0.6.0",
  date: "2026-11-30T08:15:00Z",
  body,
  rawJson: { version: "v0.6.0", notes: body },
});

let bridge: FakeBridge | undefined;
afterEach(() => {
  bridge?.uninstall();
  vi.restoreAllMocks();
});

// Renders the checker against a bridge answering `check` with `answer` and `ask` with `consent`,
// and waits until the sequence has ended with `lastCommand`.
async function runCheck(answer: unknown, consent: boolean, lastCommand: string) {
  const log = vi.spyOn(console, "log").mockImplementation(() => {});
  bridge = installFakeBridge({
    "plugin:updater|check": () => answer,
    "plugin:dialog|ask": () => consent,
    "plugin:updater|download_and_install": () => null,
    "plugin:process|restart": () => null,
  });
  const { container } = render(<UpdateChecker />);
  expect(container.innerHTML).toBe("");
  await vi.waitFor(() => expect(bridge?.calls.at(-1)?.cmd).toBe(lastCommand));
  // Let any further step run, so that a call too many would show.
  await new Promise((resolve) => setTimeout(resolve, 20));
  return { log, commands: bridge.calls.map((c) => c.cmd) };
}

describe("UpdateChecker", () => {
  it.each([
    ["no newer version", { ...update(null), rid: null, available: false, version: "0.5.9" }],
    ["no answer object", null],
  ])("only logs when there is no update (%s)", async (_name, answer) => {
    const { log, commands } = await runCheck(answer, true, "plugin:updater|check");
    expect(commands).toEqual(["plugin:updater|check"]);
    expect(bridge?.callsOf("plugin:updater|check")).toEqual([{}]);
    expect(log.mock.calls).toEqual([["No update available"]]);
  });

  it("asks and stops when the user cancels", async () => {
    const { log, commands } = await runCheck(update("Faster scans"), false, "plugin:dialog|ask");
    expect(commands).toEqual(["plugin:updater|check", "plugin:dialog|ask"]);
    expect(log.mock.calls).toEqual([["Update available!", "0.6.0", "Faster scans"]]);
    expect(bridge?.callsOf("plugin:dialog|ask")).toEqual([
      {
        message: "Update to 0.6.0 is available!\n\nRelease notes: Faster scans",
        title: "Update Available",
        kind: "info",
        okLabel: "Update",
        cancelLabel: "Cancel",
      },
    ]);
  });

  it.each([
    ["with notes", "Faster scans\nNew chart", "Update to 0.6.0 is available!\n\nRelease notes: Faster scans\nNew chart"],
    ["without notes", null, "Update to 0.6.0 is available!\n\nRelease notes: null"],
  ])("installs and restarts on consent, %s", async (_name, body, message) => {
    const { log, commands } = await runCheck(update(body), true, "plugin:process|restart");
    expect(commands).toEqual([
      "plugin:updater|check",
      "plugin:dialog|ask",
      "plugin:updater|download_and_install",
      "plugin:process|restart",
    ]);
    expect(log.mock.calls).toEqual([["Update available!", "0.6.0", body]]);
    expect(bridge?.callsOf("plugin:dialog|ask")[0].message).toBe(message);
    const [install] = bridge?.callsOf("plugin:updater|download_and_install") ?? [];
    expect(install.rid).toBe(7);
    expect(install.onEvent).toMatch(/^__CHANNEL__:\d+$/);
  });

  it("checks once per mount, not again when the layout re-renders", async () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    bridge = installFakeBridge({ "plugin:updater|check": () => null });
    const { rerender } = render(<UpdateChecker />);
    rerender(<UpdateChecker />);
    rerender(<UpdateChecker />);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["plugin:updater|check"]);
  });
});
