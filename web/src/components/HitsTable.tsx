import { formatScore } from "@/lib/results";
import type { HitSource, ResultRow } from "@/lib/types";
import SequenceLetters from "./SequenceLetters";
import type { RegisterRow } from "./useRowRegistry";

interface HitsTableProps {
  // The page's rows of both sources; the table shows those of the active tab, in page order.
  rows: readonly ResultRow[];
  activeTab: HitSource;
  // Enters each drawn row under its position (see useRowRegistry).
  register: RegisterRow;
  // When given, a page without rows of the active tab shows one row with this text in every cell;
  // otherwise its body stays empty.
  emptyText?: string;
  // Rows light up under the pointer.
  highlightOnHover?: boolean;
  className?: string;
}

// Position, window letters and score of each hit of the active tab.
export default function HitsTable({ rows, activeTab, register, emptyText, highlightOnHover, className }: HitsTableProps) {
  const tabRows = rows.filter((row) => row.source === activeTab);
  const rowClass = `border-b ${highlightOnHover ? "hover:bg-gray-50 " : ""}data-[marked=true]:bg-gray-100`;
  return (
    <table className={`${className ? `${className} ` : ""}w-full table-auto border-collapse`}>
      <thead>
        <tr className="border-b-2 text-left">
          <th className="p-4 font-bold">Position</th>
          <th className="p-4 font-bold">Sequence</th>
          <th className="p-4 font-bold">Score</th>
        </tr>
      </thead>
      <tbody>
        {tabRows.length === 0 && emptyText !== undefined ? (
          <tr className="border-b">
            <td className="p-4">{emptyText}</td>
            <td className="p-4">{emptyText}</td>
            <td className="p-4">{emptyText}</td>
          </tr>
        ) : (
          tabRows.map((row) => (
            <tr key={row.id} ref={register(row.position)} data-position={row.position} className={rowClass}>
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
  );
}
