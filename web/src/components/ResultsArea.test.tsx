import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import ResultsArea from "./ResultsArea";
import { installFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import type { HitSource, LatestResults, ResultRow } from "@/lib/types";

const row = (id: number, position: number, source: HitSource, sequence = "GGCAGC", is_palindrome = false): ResultRow => ({
  id,
  evaluation_id: 1,
  position,
  sequence,
  score: source === "scoreG" ? 0.5 + id / 1000 : -0.5,
  is_palindrome,
  source,
});

const answer = (scores: ResultRow[], total = scores.length): LatestResults => ({
  created_at: "2025-01-15 10:00:00",
  total_results: total,
  evaluation: null,
  scores,
});

let bridge: FakeBridge;
const reads = () => bridge.callsOf("fetch_latest_results");
const table = () => screen.getByRole("table");
const bodyRows = () => within(table()).getAllByRole("row").slice(1);

beforeEach(() => {
  bridge = installFakeBridge({
    fetch_latest_results: () => answer([row(1, 0, "scoreG"), row(2, 0, "scoreC"), row(3, 4, "scoreG", "GAGG", true)], 45),
  });
});

describe("ResultsArea reads", () => {
  it("reads page 0 of 20 on open and shows the G rows with the run date", async () => {
    render(<ResultsArea />);
    await waitFor(() => expect(bodyRows()).toHaveLength(2));
    expect(reads()).toEqual([{ limit: 20, offset: 0 }]);
    expect(screen.getByTestId("run-date").textContent).toBe("15 January 2025 at 11:00");
    expect(bodyRows().map((r) => r.textContent)).toEqual(["0GGCAGC0.501", "4GAGGPalindrome0.503"]);
  });

  it("reads page 0 again on \"finished\" but not on \"running\", and only the newest answer counts", async () => {
    render(<ResultsArea />);
    await waitFor(() => expect(bodyRows()).toHaveLength(2));
    fireEvent.click(screen.getAllByRole("button", { name: "2" })[0]);
    expect(reads().at(-1)).toEqual({ limit: 20, offset: 20 });

    let releaseSlow!: (value: LatestResults) => void;
    bridge.handlers.fetch_latest_results = () => new Promise<LatestResults>((resolve) => (releaseSlow = resolve));
    fireEvent.click(screen.getAllByRole("button", { name: "3" })[0]);
    const slow = releaseSlow;
    bridge.handlers.fetch_latest_results = () => answer([row(9, 7, "scoreG", "GGGG")], 1);
    act(() => bridge.emit("search-status", "running"));
    expect(reads()).toHaveLength(3);
    act(() => bridge.emit("search-status", "finished"));
    expect(reads().at(-1)).toEqual({ limit: 20, offset: 0 });
    await waitFor(() => expect(bodyRows().map((r) => r.textContent)).toEqual(["7GGGG0.509"]));

    // The page-3 read answers last; it must not replace the new run's first page.
    await act(async () => slow(answer([row(5, 99, "scoreG", "CCCC")], 45)));
    expect(bodyRows().map((r) => r.textContent)).toEqual(["7GGGG0.509"]);
    expect(screen.queryAllByRole("button", { name: "2" })).toHaveLength(0);
  });

  it("switches tabs with a read of page 0 and ignores the active tab's own button", async () => {
    render(<ResultsArea />);
    await waitFor(() => expect(bodyRows()).toHaveLength(2));
    fireEvent.click(screen.getByRole("button", { name: "G Score" }));
    expect(reads()).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "C Score" }));
    expect(reads()).toHaveLength(2);
    await waitFor(() => expect(bodyRows().map((r) => r.textContent)).toEqual(["0GGCAGC-0.500"]));
    const letters = within(bodyRows()[0]).getAllByText("C");
    expect(letters.map((l) => l.className)).toEqual(["font-bold text-teal-600", "font-bold text-teal-600"]);
  });

  it("drops the rows at once and reads page 0 with a new page size", async () => {
    render(<ResultsArea />);
    await waitFor(() => expect(bodyRows()).toHaveLength(2));
    fireEvent.click(screen.getAllByRole("button", { name: "3" })[0]);
    bridge.handlers.fetch_latest_results = () => new Promise(() => {});
    fireEvent.change(screen.getAllByRole("combobox")[1], { target: { value: "500" } });
    expect(reads().at(-1)).toEqual({ limit: 500, offset: 0 });
    expect(screen.queryByRole("table")).toBeNull(); // spinner while the rows are gone
    expect(screen.getAllByRole("combobox").map((s) => (s as HTMLSelectElement).value)).toEqual(["500", "500"]);
  });

  it("shows the \"-\" row, no run date and no page control when nothing is stored", async () => {
    bridge.handlers.fetch_latest_results = () => null;
    render(<ResultsArea />);
    await waitFor(() => expect(screen.queryByRole("table")).not.toBeNull());
    expect(bodyRows().map((r) => r.textContent)).toEqual(["---"]);
    expect(screen.getByTestId("run-date").textContent).toBe("");
    expect(screen.queryByText("Previous")).toBeNull();
  });

  it("keeps what it shows and logs when a read fails", async () => {
    render(<ResultsArea />);
    await waitFor(() => expect(bodyRows()).toHaveLength(2));
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.handlers.fetch_latest_results = () => Promise.reject("Failed to fetch results: disk I/O error");
    fireEvent.click(screen.getAllByRole("button", { name: "Next" })[0]);
    await waitFor(() => expect(log).toHaveBeenCalledWith("Failed to fetch results:", "Failed to fetch results: disk I/O error"));
    expect(bodyRows()).toHaveLength(2);
  });

  it("drops its event subscription when it goes", async () => {
    const { unmount } = render(<ResultsArea />);
    await waitFor(() => expect(bridge.callsOf("plugin:event|listen")).toHaveLength(1));
    unmount();
    await waitFor(() => expect(bridge.callsOf("plugin:event|unlisten")).toHaveLength(1));
  });
});
