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

  it("says \"No file uploaded\" when the choice is emptied", () => {
    render(<SearchPage />);
    press("FASTA");
    fireEvent.change(screen.getByLabelText("FASTA file"), { target: { files: [] } });
    expect(screen.getByRole("alert").textContent).toBe("No file uploaded");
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
