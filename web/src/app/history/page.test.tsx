import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import HistoryPage from "./page";
import { installFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import type { EvaluationSummary } from "@/lib/types";

const push = vi.fn();
vi.mock("next/navigation", () => ({
  usePathname: () => "/history",
  useRouter: () => ({ push }),
}));

// Stored runs, newest first, as the command pages them.
function storedRuns(count: number): EvaluationSummary[] {
  return Array.from({ length: count }, (_, i) => ({
    id: count - i,
    created_at: "2025-01-15 23:30:00",
    input_string: i % 3 === 0 ? "" : "ACGTACGT".slice(0, 4 + (i % 5)),
  }));
}

let bridge: FakeBridge;
const install = (count: number) => {
  const runs = storedRuns(count);
  bridge = installFakeBridge({
    fetch_evaluations: ({ limit, offset }) => runs.slice(offset as number, (offset as number) + (limit as number)),
  });
};
const dataRows = () => within(screen.getByRole("table")).getAllByRole("row").slice(1);
const loadMore = () => screen.queryByRole("button", { name: "Load More" });

beforeEach(() => push.mockReset());

describe("history list", () => {
  // [stored runs, rows after the first page, rows after pressing "Load More" (null: no button)]
  const cases: [number, number, number | null][] = [
    [0, 0, null],
    [20, 20, 20],
    [25, 20, 25],
  ];
  it.each(cases)("%d runs: %d rows, then %s after Load More", async (count, first, afterMore) => {
    install(count);
    render(<HistoryPage />);
    await waitFor(() => expect(bridge.callsOf("fetch_evaluations")).toHaveLength(1));
    await waitFor(() => expect(dataRows()).toHaveLength(first));
    if (afterMore === null) {
      expect(loadMore()).toBeNull();
      return;
    }
    fireEvent.click(loadMore()!);
    await waitFor(() => expect(bridge.callsOf("fetch_evaluations")).toHaveLength(2));
    expect(bridge.callsOf("fetch_evaluations")[1]).toEqual({ limit: 20, offset: 20 });
    await waitFor(() => expect(dataRows()).toHaveLength(afterMore));
    expect(loadMore()).toBeNull();
  });

  it("starts again from the newest runs when the page size changes", async () => {
    install(120);
    render(<HistoryPage />);
    await waitFor(() => expect(dataRows()).toHaveLength(20));
    fireEvent.click(loadMore()!);
    await waitFor(() => expect(dataRows()).toHaveLength(40));
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "50" } });
    await waitFor(() => expect(dataRows()).toHaveLength(50));
    expect(bridge.callsOf("fetch_evaluations").at(-1)).toEqual({ limit: 50, offset: 0 });
    expect(within(dataRows()[0]).getAllByRole("cell")[2].textContent).toBe("File");
  });

  it("writes each run's date, time and sequence cells and opens its details on a click", async () => {
    install(3);
    render(<HistoryPage />);
    await waitFor(() => expect(dataRows()).toHaveLength(3));
    const cells = dataRows().map((r) => within(r).getAllByRole("cell").map((c) => c.textContent));
    expect(cells).toEqual([
      [new Date(2025, 0, 16, 12).toLocaleDateString(), "00:30:00", "File"],
      [new Date(2025, 0, 16, 12).toLocaleDateString(), "00:30:00", "ACGTA..."],
      [new Date(2025, 0, 16, 12).toLocaleDateString(), "00:30:00", "ACGTAC..."],
    ]);
    fireEvent.click(within(dataRows()[1]).getAllByRole("cell")[1]);
    expect(push).toHaveBeenCalledWith("/history-detail?id=2");
  });

  it("keeps the list after a failed Load More and asks for the same page again", async () => {
    install(45);
    render(<HistoryPage />);
    await waitFor(() => expect(dataRows()).toHaveLength(20));
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const working = bridge.handlers.fetch_evaluations;
    bridge.handlers.fetch_evaluations = () => Promise.reject("Failed to fetch evaluations: database is locked");
    fireEvent.click(loadMore()!);
    await waitFor(() => expect(loadMore()).not.toBeNull());
    expect(log).toHaveBeenCalledWith("Failed to fetch evaluations:", "Failed to fetch evaluations: database is locked");
    expect(dataRows()).toHaveLength(20);
    bridge.handlers.fetch_evaluations = working;
    fireEvent.click(loadMore()!);
    await waitFor(() => expect(dataRows()).toHaveLength(40));
    expect(bridge.callsOf("fetch_evaluations").map((a) => a.offset)).toEqual([0, 20, 20]);
  });

  it("drops a Load More answer that arrives after the page size changed", async () => {
    install(120);
    render(<HistoryPage />);
    await waitFor(() => expect(dataRows()).toHaveLength(20));
    const working = bridge.handlers.fetch_evaluations;
    let release!: () => void;
    bridge.handlers.fetch_evaluations = (args) =>
      new Promise((resolve) => (release = () => resolve(working(args))));
    fireEvent.click(loadMore()!);
    const lateLoadMore = release;
    bridge.handlers.fetch_evaluations = working;
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "10" } });
    await waitFor(() => expect(dataRows()).toHaveLength(10));
    lateLoadMore();
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(dataRows()).toHaveLength(10);
    expect(loadMore()).not.toBeNull();
  });
});
