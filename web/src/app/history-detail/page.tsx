"use client";

import { useEffect, useRef, useState, type ChangeEvent } from "react";
import Link from "next/link";
import PageSizeSelect from "@/components/PageSizeSelect";
import Pagination from "@/components/Pagination";
import ResultsChart from "@/components/ResultsChart";
import SequenceLetters from "@/components/SequenceLetters";
import Spinner from "@/components/Spinner";
import { useRowRegistry } from "@/components/useRowRegistry";
import { invoke } from "@/lib/bridge";
import { initialSequenceText, settingsLines, toRunSettings, type RunSettings } from "@/lib/details";
import { formatScore, pageCount } from "@/lib/results";
import type { HitSource, LatestResults, ResultRow } from "@/lib/types";

// One stored run: its input, its settings and its hits page by page.
export default function RunDetailsPage() {
  const [runId, setRunId] = useState<string | null>(null);
  const [settings, setSettings] = useState<RunSettings | null>(null);
  const [rows, setRows] = useState<ResultRow[]>([]);
  const [activeTab, setActiveTab] = useState<HitSource>("scoreG");
  const [loading, setLoading] = useState(false);
  const [pageSize, setPageSize] = useState(10);
  const [pageNumber, setPageNumber] = useState(0);
  const [total, setTotal] = useState(0);
  const [pendingMark, setPendingMark] = useState<number | null>(null);
  const { register, markRow } = useRowRegistry();
  const latestCall = useRef(0);

  // The run id comes from the address once, after the first drawing.
  useEffect(() => {
    const id = new URLSearchParams(window.location.search).get("id");
    if (id) setRunId(id);
  }, []);

  useEffect(() => {
    if (runId === null) return;
    // Only the newest call may change the page, so a slow answer cannot replace a later one.
    const ticket = ++latestCall.current;
    setLoading(true);
    const evaluationId = Number.parseInt(runId, 10);
    invoke<LatestResults>("fetch_evaluation_and_results_history", {
      evaluationId: Number.isNaN(evaluationId) ? null : evaluationId,
      limit: pageSize,
      offset: pageNumber * pageSize,
    })
      .then((answer) => {
        if (!answer || answer.evaluation === null || answer.evaluation === undefined) {
          throw "the answer holds no run";
        }
        if (ticket !== latestCall.current) return;
        setSettings(toRunSettings(answer.evaluation));
        setRows(answer.scores);
        setTotal(answer.total_results);
      })
      .catch((error) => {
        console.error("Error fetching evaluation and results:", error);
      })
      .finally(() => {
        if (ticket === latestCall.current) setLoading(false);
      });
  }, [runId, pageNumber, pageSize]);

  useEffect(() => {
    if (pendingMark === null) return;
    markRow(pendingMark);
    setPendingMark(null);
  }, [pendingMark, activeTab, markRow]);

  const changePageSize = (event: ChangeEvent<HTMLSelectElement>) => {
    setPageSize(Number.parseInt(event.target.value, 10));
    setPageNumber(0);
    setRows([]);
  };

  const pointClicked = (position: number, source: string) => {
    if (source !== activeTab) {
      setActiveTab(source as HitSource);
      setPendingMark(position);
    } else {
      markRow(position);
    }
  };

  const totalPages = pageCount(total, pageSize);
  const shownRows = rows.filter((row) => row.source === activeTab);

  return (
    <main className="min-h-screen bg-gray-100 p-6">
      <div className="mx-auto max-w-6xl rounded-lg bg-white p-6 shadow-sm">
        <div className="mb-6 flex items-center justify-between">
          <h1 className="text-2xl font-semibold">Run Details</h1>
          <Link href="/history">
            <button type="button" className="rounded-lg bg-teal-700 px-6 py-3 text-white shadow-md">
              ← Back to History
            </button>
          </Link>
        </div>

        <section className="mb-6 rounded-lg bg-gray-50 p-4">
          <h2 className="mb-2 text-lg font-semibold">Initial Sequence</h2>
          <pre
            data-testid="initial-sequence"
            className="max-w-full overflow-x-auto rounded-sm border border-gray-200 bg-white p-2 font-[inherit] break-all whitespace-pre-wrap text-gray-700"
          >
            {initialSequenceText(settings)}
          </pre>
        </section>

        <section className="mb-6 rounded-lg bg-gray-50 p-4">
          <h2 className="mb-4 text-lg font-semibold">Run Settings</h2>
          <div className="grid grid-cols-2 gap-4" data-testid="run-settings">
            {settingsLines(settings).map(([label, value]) => (
              <p key={label}>
                <strong>{label}</strong> {value}
              </p>
            ))}
          </div>
        </section>

        <section className="rounded-lg bg-white p-4">
          <div className="mb-6 flex items-center justify-between">
            <h2 className="text-lg font-semibold">Sequence Results</h2>
            <PageSizeSelect
              entriesPerPage={pageSize}
              onEntriesPerPageChange={changePageSize}
              activeTab={activeTab}
              onTabChange={setActiveTab}
              displayTabs={false}
            />
          </div>
          {rows.length > 0 ? <ResultsChart data={rows} onPointClick={pointClicked} /> : <Spinner />}
          <Pagination currentPage={pageNumber} totalPages={totalPages} onPageChange={setPageNumber} />
          {loading && rows.length === 0 ? (
            <Spinner />
          ) : (
            <div className="mt-10">
              <div className="mb-6 flex justify-end">
                <PageSizeSelect
                  entriesPerPage={pageSize}
                  onEntriesPerPageChange={changePageSize}
                  activeTab={activeTab}
                  onTabChange={setActiveTab}
                />
              </div>
              <table className="mt-4 w-full table-auto border-collapse">
                <thead>
                  <tr className="border-b-2 text-left">
                    <th className="p-4 font-bold">Position</th>
                    <th className="p-4 font-bold">Sequence</th>
                    <th className="p-4 font-bold">Score</th>
                  </tr>
                </thead>
                <tbody>
                  {shownRows.map((row) => (
                    <tr
                      key={row.id}
                      ref={register(row.position)}
                      data-position={row.position}
                      className="border-b hover:bg-gray-50 data-[marked=true]:bg-gray-100"
                    >
                      <td className="p-4">{row.position}</td>
                      <td className="p-4">
                        <SequenceLetters sequence={row.sequence} tab={activeTab} palindrome={row.is_palindrome} />
                      </td>
                      <td className="p-4">{formatScore(row.score)}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          )}
          <Pagination currentPage={pageNumber} totalPages={totalPages} onPageChange={setPageNumber} />
        </section>
      </div>
    </main>
  );
}
