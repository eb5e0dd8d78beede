import { afterEach, describe, expect, it, vi } from "vitest";
import { Channel, invoke, invokeBody, listen, unlisten } from "./bridge";
import { jsonBody } from "./jsonBody";
import { installFakeBridge } from "@/test/fakeBridge";

afterEach(() => {
  delete window.__MORVAT_INTERNALS__;
});

describe("invoke", () => {
  it("passes the arguments and resolves or rejects with the native answer", async () => {
    const fake = installFakeBridge({
      fetch_evaluations: (args) => [{ id: 1, limit: args.limit }],
      morvat_search: () => Promise.reject("Invalid args `payload` for command `morvat_search`"),
    });
    await expect(invoke("fetch_evaluations", { limit: 20, offset: 0 })).resolves.toEqual([
      { id: 1, limit: 20 },
    ]);
    await expect(invoke("morvat_search", { payload: {} })).rejects.toBe(
      "Invalid args `payload` for command `morvat_search`",
    );
    expect(fake.calls.map((c) => c.cmd)).toEqual(["fetch_evaluations", "morvat_search"]);
  });

  it("rejects instead of throwing when the page runs outside the window", async () => {
    await expect(invoke("fetch_evaluations")).rejects.toThrow(/bridge is not available/);
    await expect(invokeBody("morvat_search", jsonBody({}))).rejects.toThrow(/bridge is not available/);
  });
});

describe("invokeBody", () => {
  it("hands the prepared bytes to the shell in parts and answers like invoke", async () => {
    const fake = installFakeBridge({
      morvat_search: (args) => ((args.payload as { file: number[] }).file.length === 3 ? "Successfully saved" : "?"),
    });
    const body = jsonBody({ payload: { file_id: "a.fasta", file: new Uint8Array([71, 10, 255]) } }, 16);
    await expect(invokeBody("morvat_search", body)).resolves.toBe("Successfully saved");
    expect(fake.callsOf("morvat_search")).toEqual([{ payload: { file_id: "a.fasta", file: [71, 10, 255] } }]);
    expect(new TextDecoder().decode(fake.bodies[0])).toBe('{"payload":{"file_id":"a.fasta","file":[71,10,255]}}');
  });
});

describe("events", () => {
  it("delivers payloads until unlisten, then drops the page callback", async () => {
    const fake = installFakeBridge();
    const seen: unknown[] = [];
    const id = await listen<string>("search-status", (e) => seen.push([e.event, e.payload]));
    expect(fake.callsOf("plugin:event|listen")[0]).toMatchObject({
      event: "search-status",
      target: { kind: "Any" },
    });
    fake.emit("search-status", "running");
    fake.emit("other", "ignored");
    await unlisten("search-status", id);
    fake.emit("search-status", "finished");
    expect(seen).toEqual([["search-status", "running"]]);
    expect(fake.callbacks.size).toBe(0);
    expect(fake.callsOf("plugin:event|unlisten")).toEqual([{ event: "search-status", eventId: id }]);
  });

  it("frees the callback when the shell refuses the subscription", async () => {
    const fake = installFakeBridge();
    window.__MORVAT_INTERNALS__!.invoke = () => Promise.reject("Command plugin:event|listen not allowed by ACL");
    await expect(listen("search-status", () => {})).rejects.toMatch(/not allowed/);
    expect(fake.callbacks.size).toBe(0);
  });
});

describe("Channel", () => {
  it("serialises as its callback reference and hands messages over in index order", () => {
    const fake = installFakeBridge();
    const got = vi.fn();
    const channel = new Channel<string>(got);
    expect(JSON.stringify({ onEvent: channel })).toBe(`{"onEvent":"__CHANNEL__:${channel.id}"}`);
    const deliver = fake.callbacks.get(channel.id)!;
    deliver({ message: "b", index: 1 });
    expect(got).not.toHaveBeenCalled();
    deliver({ message: "a", index: 0 });
    deliver({ message: "a", index: 0 }); // a repeated message is not handed over twice
    deliver({ message: "c", index: 2 });
    expect(got.mock.calls.map((c) => c[0])).toEqual(["a", "b", "c"]);
  });
});
