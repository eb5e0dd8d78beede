"use client";

import { useCallback, useEffect, useRef, useState } from "react";
import { useRouter } from "next/navigation";
import PageHeader from "@/components/PageHeader";
import Spinner from "@/components/Spinner";
import { invoke } from "@/lib/bridge";
import { formatHistoryDate, formatHistoryTime } from "@/lib/dates";
import { sequenceLabel } from "@/lib/history";
import type { EvaluationSummary } from "@/lib/types";

const HISTORY_PAGE_SIZES = [10, 20, 50, 100];

export default function HistoryPage() {
  const router = useRouter();
  const [runs, setRuns] = useState<EvaluationSummary[]>([]);
  const [pageNumber, setPageNumber] = useState(0);
  const [pageSize, setPageSize] = useState(20);
  const [hasMore, setHasMore] = useState(true);
  const [loading, setLoading] = useState(false);

  // Only the newest call may change the list: after a page-size change a late "Load More" answer
  // would otherwise append runs of the old paging.
  const latestCall = useRef(0);

  const fetchPage = useCallback(async (page: number, size: number, append: boolean) => {
    const ticket = ++latestCall.current;
    setLoading(true);
    try {
      const answer = await invoke<EvaluationSummary[]>("fetch_evaluations", {
        limit: size,
        offset: page * size,
      });
      if (ticket !== latestCall.current) return;
      setRuns((old) => (append ? [...old, ...answer] : answer));
      setHasMore(answer.length === size);
    } catch (error) {
      console.error("Failed to fetch evaluations:", error);
      if (ticket !== latestCall.current) return;
      // A failed "Load More" asks for the same page again next time.
      if (append) setPageNumber((n) => Math.max(0, n - 1));
    } finally {
      if (ticket === latestCall.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    setPageNumber(0);
    void fetchPage(0, pageSize, false);
  }, [pageSize, fetchPage]);

  const loadMore = () => {
    const next = pageNumber + 1;
    setPageNumber(next);
    void fetchPage(next, pageSize, true);
  };

  return (
    <main className="flex min-h-screen flex-col items-center bg-gray-50 p-6">
      <PageHeader />
      <div className="w-full max-w-6xl rounded-2xl bg-white p-6 shadow-lg">
        <h1 className="mb-4 text-2xl font-bold text-gray-800">History of Runs</h1>
        <div className="mb-6 flex items-center">
          <select
            id="entries-per-page"
            aria-label="Runs per page"
            value={pageSize}
            onChange={(event) => {
              setRuns([]);
              setPageSize(Number.parseInt(event.target.value, 10));
            }}
            className="rounded-lg border border-gray-300 bg-white px-3 py-2 shadow-md"
          >
            {HISTORY_PAGE_SIZES.map((size) => (
              <option key={size} value={size}>
                {size}
              </option>
            ))}
          </select>
        </div>
        {loading && runs.length === 0 ? (
          <Spinner />
        ) : (
          <table className="w-full table-auto border-collapse">
            <thead>
              <tr className="border-b-2 text-left">
                <th className="p-4 font-bold">Date</th>
                <th className="p-4 font-bold">Time</th>
                <th className="p-4 font-bold">Sequence</th>
              </tr>
            </thead>
            <tbody>
              {runs.map((run) => (
                <tr
                  key={run.id}
                  onClick={() => router.push(`/history-detail?id=${run.id}`)}
                  className="cursor-pointer border-b hover:underline"
                >
                  <td className="p-4">{formatHistoryDate(run.created_at)}</td>
                  <td className="p-4">{formatHistoryTime(run.created_at)}</td>
                  <td className="p-4">{sequenceLabel(run.input_string)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
        <div className="mt-4 flex flex-col items-center">
          {hasMore && !loading && runs.length > 0 && (
            <button type="button" onClick={loadMore} className="rounded-lg bg-teal-900 px-4 py-2 text-white">
              Load More
            </button>
          )}
          {loading && <Spinner />}
        </div>
      </div>
    </main>
  );
}
