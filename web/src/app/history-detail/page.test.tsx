import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import RunDetailsPage from "./page";
import { installFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import type { Evaluation, LatestResults, ResultRow } from "@/lib/types";

const evaluation: Evaluation = {
  id: 7,
  input_string: "GGGAGGGAGGGAGGG CCC",
  window_range: 10,
  angle: 30,
  radius: 3.0,
  window_shift: 2,
  minimal_score: 0.5,
  maximal_score: 2,
  file: null,
  min_position: 100,
  max_position: null,
};

// 25 rows by position: G rows at even positions, C rows at odd ones.
const allRows: ResultRow[] = Array.from({ length: 25 }, (_, i) => ({
  id: i + 1,
  evaluation_id: 7,
  position: i,
  sequence: "GCGC",
  score: i % 2 ? -0.75 : 0.75,
  is_palindrome: i === 2,
  source: i % 2 ? "scoreC" : "scoreG",
}));

let bridge: FakeBridge;
const fetches = () => bridge.callsOf("fetch_evaluation_and_results_history");
const shownRows = () => within(screen.getByRole("table")).getAllByRole("row").slice(1);

function open(query: string) {
  window.history.replaceState(null, "", `/history-detail${query}`);
  return render(<RunDetailsPage />);
}

beforeEach(() => {
  bridge = installFakeBridge({
    fetch_evaluation_and_results_history: ({ limit, offset }): LatestResults => ({
      created_at: "2025-01-15 10:00:00",
      total_results: allRows.length,
      evaluation,
      scores: allRows.slice(offset as number, (offset as number) + (limit as number)),
    }),
  });
});

describe("run details", () => {
  it("reads the run of the address and shows its input, settings and G rows", async () => {
    open("?id=7");
    await waitFor(() => expect(shownRows()).toHaveLength(5));
    expect(fetches()).toEqual([{ evaluationId: 7, limit: 10, offset: 0 }]);
    expect(screen.getByTestId("initial-sequence").textContent).toBe("GGGAGGGAGGGAGGG CCC");
    expect(
      Array.from(screen.getByTestId("run-settings").children).map((p) => p.textContent),
    ).toEqual([
      "Window Range: 10",
      "Angle: 30°",
      "Radius: 3",
      "Window Shift: 2",
      "Min Score: 0.5",
      "Max Score: 2",
      "Min Position: 100",
    ]);
    expect(shownRows()[1].textContent).toBe("2GCGCPalindrome0.750");
  });

  it("pages through both sources together and switches tabs without asking again", async () => {
    open("?id=7");
    await waitFor(() => expect(shownRows()).toHaveLength(5));
    fireEvent.click(screen.getAllByRole("button", { name: "3" })[0]);
    await waitFor(() => expect(shownRows().map((r) => r.textContent?.slice(0, 2))).toEqual(["20", "22", "24"]));
    expect(fetches().at(-1)).toEqual({ evaluationId: 7, limit: 10, offset: 20 });
    fireEvent.click(screen.getByRole("button", { name: "C Score" }));
    await waitFor(() => expect(shownRows()).toHaveLength(2));
    expect(fetches()).toHaveLength(2);
    // The tab survives a page-size change, which starts again from the first page.
    fireEvent.change(screen.getAllByRole("combobox")[0], { target: { value: "50" } });
    await waitFor(() => expect(shownRows()).toHaveLength(12));
    expect(fetches().at(-1)).toEqual({ evaluationId: 7, limit: 50, offset: 0 });
  });

  // [address query, expected evaluationId sent, or "none" for no call]
  const ids: [string, unknown][] = [
    ["", "none"],
    ["?id=", "none"],
    ["?id=12abc", 12],
    ["?id=abc", null],
  ];
  it.each(ids)("address %j sends evaluationId %j", async (query, expected) => {
    bridge.handlers.fetch_evaluation_and_results_history = () =>
      Promise.reject("Invalid args `evaluationId` for command `fetch_evaluation_and_results_history`");
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    open(query);
    await new Promise((resolve) => setTimeout(resolve, 20));
    if (expected === "none") {
      expect(fetches()).toHaveLength(0);
    } else {
      expect(fetches()).toEqual([{ evaluationId: expected, limit: 10, offset: 0 }]);
      expect(log).toHaveBeenCalledWith(
        "Error fetching evaluation and results:",
        "Invalid args `evaluationId` for command `fetch_evaluation_and_results_history`",
      );
    }
    expect(Array.from(screen.getByTestId("run-settings").children).map((p) => p.textContent)).toHaveLength(6);
    expect(screen.queryByText("Previous")).toBeNull();
  });

  it("treats an answer without its run as a failure", async () => {
    bridge.handlers.fetch_evaluation_and_results_history = () => ({
      created_at: null,
      total_results: 3,
      evaluation: null,
      scores: allRows.slice(0, 3),
    });
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    open("?id=9");
    await waitFor(() => expect(log).toHaveBeenCalled());
    expect(log.mock.calls[0][0]).toBe("Error fetching evaluation and results:");
    expect(shownRows()).toHaveLength(0);
    expect(screen.getByTestId("initial-sequence").textContent).toBe("");
  });
});
