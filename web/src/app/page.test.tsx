import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import SearchPage from "./page";
import { installFakeBridge, type FakeBridge } from "@/test/fakeBridge";

vi.mock("next/navigation", () => ({
  usePathname: () => "/",
  useRouter: () => ({ push: vi.fn() }),
}));

let bridge: FakeBridge;
const searches = () => bridge.callsOf("morvat_search").map((args) => args.payload as Record<string, unknown>);
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const press = (name: string) => fireEvent.click(screen.getByRole("button", { name }));
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });

beforeEach(() => {
  bridge = installFakeBridge({
    fetch_latest_results: () => null,
    morvat_search: () => "Successfully saved",
  });
});

afterEach(() => {
  vi.useRealTimers();
});

describe("search form", () => {
  it("joins a pasted multi-line sequence and sends it with the defaults", async () => {
    render(<SearchPage />);
    const box = screen.getByPlaceholderText("Write own sequence") as HTMLTextAreaElement;
    fireEvent.change(box, { target: { value: ">seq\nGGGAGGG\nggg\n" } });
    expect(box.value).toBe(">seqGGGAGGGggg");
    press("Search");
    await waitFor(() => expect(searches()).toHaveLength(1));
    expect(searches()[0]).toEqual({
      input_string: ">seqGGGAGGGggg",
      file_id: "",
      window_range: 10,
      window_shift: 2,
      minimal_score: 0,
      maximal_score: 2,
      angle: 30,
    });
  });

  it("raises the window range with a larger shift and lowers the shift with a smaller range", () => {
    render(<SearchPage />);
    type("Window Shift", "12");
    expect(field("Window Range").value).toBe("12");
    type("Window Range", "");
    expect(field("Window Shift").value).toBe("0");
  });

  it("sends typed positions, and none once the range is off or the form reset", async () => {
    render(<SearchPage />);
    fireEvent.click(screen.getByLabelText("Define position range"));
    type("Min position", "100");
    type("Max position", "0");
    press("Search");
    fireEvent.click(screen.getByLabelText("Define position range"));
    press("Search");
    fireEvent.click(screen.getByLabelText("Define position range"));
    expect(field("Min position").value).toBe("");
    type("Min position", "5");
    fireEvent.change(screen.getByPlaceholderText("Write own sequence"), { target: { value: "GGG" } });
    press("Reset");
    expect(field("Min position").value).toBe("");
    expect((screen.getByPlaceholderText("Write own sequence") as HTMLTextAreaElement).value).toBe("");
    press("Search");
    await waitFor(() => expect(searches()).toHaveLength(3));
    expect(searches()[0]).toMatchObject({ min_position: 100, max_position: 0 });
    for (const payload of searches().slice(1)) {
      expect(payload).not.toHaveProperty("min_position");
      expect(payload).not.toHaveProperty("max_position");
    }
    expect(searches()[2].input_string).toBe("");
  });
});

describe("FASTA input", () => {
  it("sends the chosen file's name and bytes, and drops them when going back to a sequence", async () => {
    render(<SearchPage />);
    fireEvent.change(screen.getByPlaceholderText("Write own sequence"), { target: { value: "ACGT" } });
    press("FASTA");
    const bytes = new Uint8Array([0x3e, 0x61, 0x0a, 0x47, 0xff, 0x00]);
    fireEvent.change(screen.getByLabelText("FASTA file"), {
      target: { files: [new File([bytes], "sample.fasta")] },
    });
    await act(async () => {});
    press("Search");
    await waitFor(() => expect(searches()).toHaveLength(1));
    expect(searches()[0]).toMatchObject({ input_string: "", file_id: "sample.fasta", file: [62, 97, 10, 71, 255, 0] });

    press("Sequence");
    fireEvent.change(screen.getByPlaceholderText("Write own sequence"), { target: { value: "GG" } });
    press("Search");
    await waitFor(() => expect(searches()).toHaveLength(2));
    expect(searches()[1]).toMatchObject({ input_string: "GG", file_id: "" });
    expect(searches()[1]).not.toHaveProperty("file");
  });

  it("pressing FASTA again clears the shown file and the form's file alike", async () => {
    render(<SearchPage />);
    press("FASTA");
    fireEvent.change(screen.getByLabelText("FASTA file"), {
      target: { files: [new File([new Uint8Array([0x3e, 0x61])], "sample.fasta")] },
    });
    await act(async () => {});
    press("FASTA");
    expect(field("FASTA file").files).toHaveLength(0);
    press("Search");
    await waitFor(() => expect(searches()).toHaveLength(1));
    expect(searches()[0]).toMatchObject({ input_string: "", file_id: "" });
    expect(searches()[0]).not.toHaveProperty("file");
  });

  it("says \"No file uploaded\" when the choice is emptied", () => {
    render(<SearchPage />);
    press("FASTA");
    fireEvent.change(screen.getByLabelText("FASTA file"), { target: { files: [] } });
    expect(screen.getByRole("alert").textContent).toBe("No file uploaded");
  });
});

// A chosen file whose read ends only when the test says so, as a large file's does in the window.
function slowFile(name: string, bytes: number[]) {
  const file = new File([new Uint8Array(bytes)], name);
  let finish = () => {};
  let fail: (error: unknown) => void = () => {};
  const read = new Promise<ArrayBuffer>((resolve, reject) => {
    finish = () => resolve(new Uint8Array(bytes).buffer);
    fail = reject;
  });
  Object.defineProperty(file, "arrayBuffer", { value: () => read });
  return {
    file,
    finish: () => act(async () => finish()),
    fail: (error: unknown = new DOMException("The file could not be read", "NotReadableError")) =>
      act(async () => fail(error)),
  };
}

const choose = (file: File) => fireEvent.change(screen.getByLabelText("FASTA file"), { target: { files: [file] } });
const searchButton = () => screen.getByRole("button", { name: "Search" });
// Lets every promise that can settle do so, and React apply what they set.
const settle = () => act(async () => {});

describe("Search pressed while the chosen file is read", () => {
  it.each([1, 2])("%i press(es) send as many searches once the read ends, each with the file", async (presses) => {
    performance.clearMarks("file-ready");
    render(<SearchPage />);
    press("FASTA");
    const slow = slowFile("big.fasta", [0x3e, 0x47, 0x0a, 0x47]);
    choose(slow.file);
    for (let i = 0; i < presses; i += 1) press("Search");
    // Edited after the press: the search sends the form as it is when the read has ended.
    type("Angle", "45");
    await settle();
    expect(bridge.bodies).toHaveLength(0);
    expect(searchButton().getAttribute("aria-busy")).toBe("true");
    expect(performance.getEntriesByName("file-ready")).toHaveLength(0);

    await slow.finish();
    await waitFor(() => expect(searches()).toHaveLength(presses));
    for (const payload of searches()) {
      expect(payload).toMatchObject({ input_string: "", file_id: "big.fasta", file: [62, 71, 10, 71], angle: 45 });
    }
    expect(searchButton().getAttribute("aria-busy")).not.toBe("true");
    expect(performance.getEntriesByName("file-ready")).toHaveLength(1);
  });

  it.each([
    { action: "Reset", supersede: () => press("Reset"), sent: { file_id: "" }, ready: 0 },
    { action: "switching to Sequence", supersede: () => press("Sequence"), sent: { file_id: "" }, ready: 0 },
    { action: "pressing FASTA again", supersede: () => press("FASTA"), sent: { file_id: "" }, ready: 0 },
    {
      action: "choosing another file",
      supersede: () => choose(new File([new Uint8Array([0x3e, 0x62])], "second.fasta")),
      sent: { file_id: "second.fasta", file: [62, 98] },
      ready: 1,
    },
  ])("$action during the read: the first file's bytes never reach the form", async ({ supersede, sent, ready }) => {
    performance.clearMarks("file-ready");
    render(<SearchPage />);
    press("FASTA");
    const first = slowFile("first.fasta", [0x3e, 0x61]);
    choose(first.file);
    press("Search");
    supersede();
    await settle();
    // The first read ends only now, after what replaced it.
    await first.finish();
    press("Search");
    await waitFor(() => expect(searches()).toHaveLength(2));
    for (const payload of searches()) {
      expect(payload).toMatchObject(sent);
      if (!("file" in sent)) expect(payload).not.toHaveProperty("file");
    }
    expect(searchButton().getAttribute("aria-busy")).not.toBe("true");
    expect(performance.getEntriesByName("file-ready")).toHaveLength(ready);
  });

  it("waits for a file chosen while another is read, also once the first read has ended", async () => {
    render(<SearchPage />);
    press("FASTA");
    const first = slowFile("first.fasta", [0x3e, 0x61]);
    const second = slowFile("second.fasta", [0x3e, 0x62]);
    choose(first.file);
    press("Search");
    choose(second.file);
    await first.finish();
    expect(searches()).toHaveLength(0);
    expect(searchButton().getAttribute("aria-busy")).toBe("true");

    await second.finish();
    await waitFor(() => expect(searches()).toHaveLength(1));
    expect(searches()[0]).toMatchObject({ file_id: "second.fasta", file: [62, 98] });
    expect(searchButton().getAttribute("aria-busy")).not.toBe("true");
  });

  it.each([
    { before: "no file read yet", prepare: async () => {} },
    {
      before: "an earlier file in the form",
      prepare: async () => {
        choose(new File([new Uint8Array([0x3e, 0x61])], "earlier.fasta"));
        await settle();
      },
    },
  ])("a read that fails, with $before: no file in the form or the input, a toast naming it", async ({ prepare }) => {
    render(<SearchPage />);
    press("FASTA");
    await prepare();
    const superseded = slowFile("superseded.fasta", [0x3e]);
    const broken = slowFile("broken.fasta", [0x3e]);
    choose(superseded.file);
    choose(broken.file);
    press("Search");
    // A read that no longer counts fails unheard.
    await superseded.fail();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(searchButton().getAttribute("aria-busy")).toBe("true");

    await broken.fail();
    await settle();
    const told = 'Failed to read the file "broken.fasta": The file could not be read';
    expect(screen.getByRole("alert").textContent).toBe(told);
    expect(field("FASTA file").files).toHaveLength(0);
    expect(searchButton().getAttribute("aria-busy")).not.toBe("true");
    // The search that waited has its answer in the toast; a later one sends the form without a file.
    expect(bridge.bodies).toHaveLength(0);
    press("Search");
    await waitFor(() => expect(searches()).toHaveLength(1));
    expect(searches()[0]).toMatchObject({ input_string: "", file_id: "" });
    expect(searches()[0]).not.toHaveProperty("file");
  });

  it.each([
    {
      error: new DOMException("The requested file could not be read", "NotReadableError"),
      reason: "The requested file could not be read",
    },
    { error: new DOMException("", "NotFoundError"), reason: "NotFoundError" },
    { error: "gone", reason: "the file could not be read" },
  ])("the toast names the failed file as the browser gives it, with the reason $reason", async ({ error, reason }) => {
    render(<SearchPage />);
    press("FASTA");
    const name = 'chr 1 "draft" – ľ.fasta';
    const broken = slowFile(name, [0x3e]);
    choose(broken.file);
    await broken.fail(error);
    expect(screen.getByRole("alert").textContent).toBe(`Failed to read the file "${name}": ${reason}`);
  });
});

describe("error toast", () => {
  it("shows a validation message for 3000 ms, a new error restarting them, and sends nothing", () => {
    vi.useFakeTimers();
    render(<SearchPage />);
    const toast = () => screen.queryByRole("alert")?.textContent ?? null;
    const shift = "Error: Angle and Window Shift must be greater than zero.";
    type("Window Shift", "");
    press("Search");
    expect(toast()).toBe(shift);
    act(() => vi.advanceTimersByTime(2999));
    expect(toast()).toBe(shift);
    act(() => vi.advanceTimersByTime(1));
    expect(toast()).toBeNull();

    // 2000 ms into a second toast, another error replaces its text and starts the 3000 ms again.
    press("Search");
    act(() => vi.advanceTimersByTime(2000));
    type("Minimal Score (abs)", "-1");
    press("Search");
    expect(toast()).toBe(`${shift} Minimal Score (abs) must be 0 or greater.`);
    act(() => vi.advanceTimersByTime(2999));
    expect(toast()).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(toast()).toBeNull();
    expect(searches()).toHaveLength(0);
  });

  it("shows the command's error text unchanged and keeps the form", async () => {
    bridge.handlers.morvat_search = () => Promise.reject("Failed to read input: no sequence given");
    render(<SearchPage />);
    type("Angle", "45");
    press("Search");
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("Failed to read input: no sequence given"));
    expect(field("Angle").value).toBe("45");
  });
});
