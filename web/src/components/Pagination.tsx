"use client";

import { useState } from "react";
import { jumpTarget, pageItems } from "@/lib/results";

interface PaginationProps {
  // Unique within the page: a page may show several of these controls.
  jumpInputId: string;
  currentPage?: number;
  totalPages: number;
  onPageChange: (page: number) => void;
}

export default function Pagination({ jumpInputId, currentPage = 0, totalPages, onPageChange }: PaginationProps) {
  const [jumpText, setJumpText] = useState("");
  if (!totalPages || Number.isNaN(totalPages)) return null;

  const jump = () => {
    const page = jumpTarget(jumpText, totalPages);
    if (page === null) window.alert("Invalid page number!");
    else onPageChange(page);
  };

  return (
    <div>
      <div className="mt-6 flex items-center justify-center gap-2">
        <button
          type="button"
          disabled={currentPage === 0}
          onClick={() => onPageChange(currentPage - 1)}
          className="rounded-lg bg-gray-300 px-4 py-2"
        >
          Previous
        </button>
        {pageItems(totalPages, currentPage).map((item, index) =>
          item === "..." ? (
            <span key={`gap-${index}`} className="px-2">
              ...
            </span>
          ) : (
            <button
              type="button"
              key={item}
              aria-current={item === currentPage ? "page" : undefined}
              onClick={() => onPageChange(item)}
              className={`rounded-lg px-4 py-2 ${
                item === currentPage ? "bg-teal-900 text-white" : "bg-gray-200 text-black"
              }`}
            >
              {item + 1}
            </button>
          ),
        )}
        <button
          type="button"
          disabled={currentPage === totalPages - 1}
          onClick={() => onPageChange(currentPage + 1)}
          className="rounded-lg bg-gray-300 px-4 py-2"
        >
          Next
        </button>
      </div>
      <div className="mt-8 flex items-center justify-center gap-2">
        <label className="flex items-center gap-2">
          <span className="text-gray-800">Jump to page:</span>
          <input
            id={jumpInputId}
            type="number"
            min={1}
            max={totalPages}
            value={jumpText}
            onChange={(event) => setJumpText(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter") jump();
            }}
            className="w-20 rounded-lg border px-2 py-1"
          />
        </label>
        <button type="button" onClick={jump} className="rounded-lg bg-teal-900 px-4 py-2 text-white">
          Go
        </button>
      </div>
    </div>
  );
}
