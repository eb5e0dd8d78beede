import { Fragment } from "react";
import type { HitSource } from "@/lib/types";

// A window's letters in one line: on the G tab every "G" is bold red, on the C tab every "C" bold teal;
// a palindrome hit gets its badge after the letters.
export default function SequenceLetters({
  sequence,
  tab,
  palindrome,
}: {
  sequence: string | null | undefined;
  tab: HitSource;
  palindrome: boolean;
}) {
  const highlight = tab === "scoreG" ? "G" : "C";
  const colour = tab === "scoreG" ? "text-red-600" : "text-teal-600";
  return (
    <div className="flex items-center whitespace-nowrap">
      <span>
        {Array.from(sequence ?? "").map((letter, index) =>
          letter === highlight ? (
            <span key={index} className={`font-bold ${colour}`}>
              {letter}
            </span>
          ) : (
            <Fragment key={index}>{letter}</Fragment>
          ),
        )}
      </span>
      {palindrome && (
        <span className="ml-2 rounded-sm border border-teal-700 bg-teal-100 px-2 py-1 text-xs font-semibold text-teal-700">
          Palindrome
        </span>
      )}
    </div>
  );
}
