"use client";

import { useCallback, useEffect, useRef, useState, type ChangeEvent } from "react";
import { invoke, listen, unlisten } from "@/lib/bridge";
import { formatRunDate } from "@/lib/dates";
import { formatScore, pageCount } from "@/lib/results";
import type { HitSource, LatestResults, ResultRow } from "@/lib/types";
import PageSizeSelect from "./PageSizeSelect";
import Pagination from "./Pagination";
import ResultsChart from "./ResultsChart";
import SequenceLetters from "./SequenceLetters";
import Spinner from "./Spinner";
import { useRowRegistry } from "./useRowRegistry";

const SEARCH_STATUS = "search-status";

// The latest run's hits below the search form: a chart and a G/C table over one page of rows,
// read again whenever a search finishes.
export default function ResultsArea() {
  const [rows, setRows] = useState<ResultRow[]>([]);
  const [activeTab, setActiveTab] = useState<HitSource>("scoreG");
  const [lastStatus, setLastStatus] = useState<string | null>(null);
  const [createdAt, setCreatedAt] = useState<string | null>(null);
  const [currentPage, setCurrentPage] = useState(0);
  const [entriesPerPage, setEntriesPerPage] = useState(20);
  const [totalResults, setTotalResults] = useState<number | null>(0);
  const [loading, setLoading] = useState(false);
  const [pendingMark, setPendingMark] = useState<number | null>(null);
  const { register, markRow } = useRowRegistry();

  // Only the newest read may change what is shown: an older answer arriving late would otherwise put
  // another page's rows under the current page number.
  const latestRead = useRef(0);
  const pageSize = useRef(entriesPerPage);
  pageSize.current = entriesPerPage;

  const read = useCallback((page: number, size: number) => {
    const ticket = ++latestRead.current;
    setLoading(true);
    invoke<LatestResults | null>("fetch_latest_results", { limit: size, offset: page * size })
      .then((answer) => {
        if (ticket !== latestRead.current) return;
        setCreatedAt(answer?.created_at ?? null);
        setTotalResults(answer ? answer.total_results : null);
        setRows(answer?.scores ?? []);
      })
      .catch((error) => {
        if (ticket === latestRead.current) console.error("Failed to fetch results:", error);
      })
      .finally(() => {
        if (ticket === latestRead.current) setLoading(false);
      });
  }, []);

  useEffect(() => {
    setCurrentPage(0);
    read(0, pageSize.current);
    let active = true;
    let eventId: number | null = null;
    listen<string>(SEARCH_STATUS, ({ payload }) => {
      setLastStatus(payload);
      if (payload === "finished") {
        setCurrentPage(0);
        read(0, pageSize.current);
      }
    })
      .then((id) => {
        if (active) eventId = id;
        else void unlisten(SEARCH_STATUS, id).catch(() => {});
      })
      .catch((error) => console.error("Failed to listen for search status:", error));
    return () => {
      active = false;
      if (eventId !== null) void unlisten(SEARCH_STATUS, eventId).catch(() => {});
    };
  }, [read]);

  // A point of the other source switches the tab first; its row is marked once the table shows it.
  useEffect(() => {
    if (pendingMark === null) return;
    markRow(pendingMark);
    setPendingMark(null);
  }, [pendingMark, activeTab, markRow]);

  const changeTab = (tab: HitSource) => {
    if (tab === activeTab) return;
    setActiveTab(tab);
    setCurrentPage(0);
    read(0, entriesPerPage);
  };

  const changePage = (page: number) => {
    setCurrentPage(page);
    read(page, entriesPerPage);
  };

  const changePageSize = (event: ChangeEvent<HTMLSelectElement>) => {
    const size = Number.parseInt(event.target.value, 10);
    setEntriesPerPage(size);
    setCurrentPage(0);
    setRows([]);
    read(0, size);
  };

  const pointClicked = (position: number, source: string) => {
    if (source !== activeTab) {
      changeTab(source as HitSource);
      setPendingMark(position);
    } else {
      markRow(position);
    }
  };

  const totalPages = pageCount(totalResults, entriesPerPage);
  const tabRows = rows.filter((row) => row.source === activeTab);
  const showTableSpinner = lastStatus !== "finished" && loading && rows.length === 0;

  return (
    <section className="mt-12 w-full max-w-6xl">
      <div className="rounded-2xl bg-white p-6 shadow-lg">
        <div className="mb-6">
          <div className="mb-6 flex items-center justify-between">
            <h2 className="text-2xl font-bold text-gray-800">Results graph</h2>
            <PageSizeSelect
              entriesPerPage={entriesPerPage}
              onEntriesPerPageChange={changePageSize}
              activeTab={activeTab}
              onTabChange={changeTab}
              displayTabs={false}
            />
          </div>
          {rows.length > 0 ? <ResultsChart data={rows} onPointClick={pointClicked} /> : <Spinner />}
          <Pagination currentPage={currentPage} totalPages={totalPages} onPageChange={changePage} />
        </div>
      </div>

      <div className="mt-10 rounded-2xl bg-white p-6 shadow-lg">
        <div className="mb-6 flex items-center justify-between">
          <div>
            <h2 className="mb-2 text-2xl font-bold text-gray-800">Results table</h2>
            <p className="text-gray-800" data-testid="run-date">
              {createdAt ? formatRunDate(createdAt) : ""}
            </p>
          </div>
          <PageSizeSelect
            entriesPerPage={entriesPerPage}
            onEntriesPerPageChange={changePageSize}
            activeTab={activeTab}
            onTabChange={changeTab}
          />
        </div>
        {showTableSpinner ? (
          <Spinner />
        ) : (
          <table className="w-full table-auto border-collapse">
            <thead>
              <tr className="border-b-2 text-left">
                <th className="p-4 font-bold">Position</th>
                <th className="p-4 font-bold">Sequence</th>
                <th className="p-4 font-bold">Score</th>
              </tr>
            </thead>
            <tbody>
              {tabRows.length === 0 ? (
                <tr className="border-b">
                  <td className="p-4">-</td>
                  <td className="p-4">-</td>
                  <td className="p-4">-</td>
                </tr>
              ) : (
                tabRows.map((row) => (
                  <tr
                    key={row.id}
                    ref={register(row.position)}
                    data-position={row.position}
                    className="border-b data-[marked=true]:bg-gray-100"
                  >
                    <td className="p-4">{Math.trunc(row.position)}</td>
                    <td className="p-4">
                      <SequenceLetters sequence={row.sequence} tab={activeTab} palindrome={row.is_palindrome} />
                    </td>
                    <td className="p-4">{formatScore(row.score)}</td>
                  </tr>
                ))
              )}
            </tbody>
          </table>
        )}
        <Pagination currentPage={currentPage} totalPages={totalPages} onPageChange={changePage} />
      </div>
    </section>
  );
}
