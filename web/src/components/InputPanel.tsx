"use client";

import { useRef, useState, type ChangeEvent, type Dispatch, type SetStateAction } from "react";
import { initialSearchForm, type SearchForm } from "@/lib/search";

type InputMode = "sequence" | "fasta";

interface InputPanelProps {
  form: SearchForm;
  setForm: Dispatch<SetStateAction<SearchForm>>;
  executeSearch: () => void;
  setError: (message: string) => void;
}

// A file's bytes, in file order. Kept as bytes: they become the request's list of numbers only
// while the request is written (see jsonBody.ts).
export async function readFileBytes(file: Blob): Promise<Uint8Array> {
  return new Uint8Array(await file.arrayBuffer());
}

// The read of the chosen file while it goes on. Its identity tells a read that still counts from
// one that was superseded; `settled` resolves when it ends either way.
interface PendingRead {
  settled: Promise<void>;
  settle: () => void;
}

export default function InputPanel({ form, setForm, executeSearch, setError }: InputPanelProps) {
  const [mode, setMode] = useState<InputMode>("sequence");
  // A new key builds the file input anew, which clears its shown choice.
  const [fileInputKey, setFileInputKey] = useState(0);
  const pendingRead = useRef<PendingRead | null>(null);
  const [reading, setReading] = useState(false);

  // The pending read, if any, stops counting: whatever it still reads is not put in the form, and
  // searches waiting for it go on with the form as it is.
  const endPendingRead = () => {
    const read = pendingRead.current;
    if (!read) return;
    pendingRead.current = null;
    setReading(false);
    read.settle();
  };

  const switchMode = (next: InputMode) => {
    setMode(next);
    if (next === "fasta") {
      setForm((f) => ({ ...f, inputString: "" }));
      setFileInputKey((k) => k + 1);
    } else {
      endPendingRead();
      setForm((f) => {
        const rest = { ...f, fileId: "" };
        delete rest.file;
        return rest;
      });
    }
  };

  const reset = () => {
    endPendingRead();
    setForm({ ...initialSearchForm });
    setFileInputKey((k) => k + 1);
  };

  const sequenceChanged = (event: ChangeEvent<HTMLTextAreaElement>) => {
    const text = event.target.value.replace(/\n/g, "");
    setForm((f) => ({ ...f, inputString: text }));
  };

  const fileChanged = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    if (!file) {
      // Changes nothing in the form, a read under way included.
      setError("No file uploaded");
      return;
    }
    // Only the last choice counts.
    endPendingRead();
    let settle = () => {};
    const settled = new Promise<void>((resolve) => {
      settle = resolve;
    });
    const read: PendingRead = { settled, settle };
    pendingRead.current = read;
    setReading(true);
    let bytes: Uint8Array | undefined;
    try {
      bytes = await readFileBytes(file);
    } catch {
      // An unreadable file leaves the form as it was.
    }
    // Superseded: another file, Reset or the sequence mode has the say over the form now.
    if (pendingRead.current !== read) return;
    if (bytes) {
      setForm((f) => ({ ...f, fileId: file.name, file: bytes }));
      // For measurements: when a chosen file became ready to send.
      performance.mark("file-ready");
    }
    endPendingRead();
  };

  // A large file takes a second or two to read, and a Search pressed meanwhile would send the form
  // without it. It waits instead: for the read, and for any read of a file chosen after it.
  const search = async () => {
    while (pendingRead.current) await pendingRead.current.settled;
    executeSearch();
  };

  const modeButton = (value: InputMode, label: string) => (
    <button
      type="button"
      onClick={() => switchMode(value)}
      className={`flex-1 rounded-lg px-4 py-2 shadow-md ${
        mode === value ? "bg-teal-900 text-white" : "bg-gray-200 text-gray-800"
      }`}
    >
      {label}
    </button>
  );

  return (
    <div className="flex flex-col gap-6">
      <button
        type="button"
        onClick={reset}
        className="rounded-lg bg-gray-200 px-6 py-3 text-gray-800 shadow-md hover:bg-gray-300"
      >
        Reset
      </button>
      <div className="flex gap-4">
        {modeButton("sequence", "Sequence")}
        {modeButton("fasta", "FASTA")}
      </div>
      {mode === "sequence" ? (
        <textarea
          value={form.inputString}
          onChange={sequenceChanged}
          placeholder="Write own sequence"
          className="h-40 w-full rounded-lg border border-gray-300 p-4 shadow-sm focus:ring-2 focus:ring-blue-500/50 focus:outline-none"
        />
      ) : (
        <input
          key={fileInputKey}
          type="file"
          accept=".fasta"
          aria-label="FASTA file"
          onChange={fileChanged}
          className="w-full rounded-lg border border-gray-300 p-4 shadow-sm focus:bg-teal-900 focus:ring-2 focus:ring-blue-500/50 focus:outline-none"
        />
      )}
      <button
        type="button"
        onClick={() => void search()}
        aria-busy={reading || undefined}
        className={`relative rounded-lg px-6 py-3 text-white shadow-md ${
          reading ? "cursor-wait bg-teal-600/70" : "bg-teal-600 hover:bg-teal-900"
        }`}
      >
        {reading && (
          <span
            aria-hidden="true"
            className="absolute top-1/2 left-4 h-4 w-4 -translate-y-1/2 animate-spin rounded-full border-2 border-white border-t-transparent"
          />
        )}
        Search
      </button>
    </div>
  );
}
