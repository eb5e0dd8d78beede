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

// How a read of the chosen file ended, for the searches that waited for it: its bytes are in the
// form, it failed, or it stopped counting (another file, Reset, a mode button).
type ReadEnd = "ready" | "failed" | "dropped";

// The read of the chosen file while it goes on. Its identity tells a read that still counts from
// one that was superseded; `settled` resolves when it ends, with how it ended.
interface PendingRead {
  settled: Promise<ReadEnd>;
  settle: (end: ReadEnd) => void;
}

// The toast's text for a chosen file that could not be read. The name stays as the browser gives it,
// so the user can tell which of several similar files it was.
export function fileReadFailure(name: string, error: unknown): string {
  let reason = "";
  if (error instanceof DOMException || error instanceof Error) reason = error.message || error.name;
  return `Failed to read the file "${name}": ${reason || "the file could not be read"}`;
}

export default function InputPanel({ form, setForm, executeSearch, setError }: InputPanelProps) {
  const [mode, setMode] = useState<InputMode>("sequence");
  // A new key builds the file input anew, which clears its shown choice.
  const [fileInputKey, setFileInputKey] = useState(0);
  const pendingRead = useRef<PendingRead | null>(null);
  const [reading, setReading] = useState(false);

  // The pending read, if any, ends: by default it stops counting, so whatever it still reads is not
  // put in the form, and searches waiting for it go on with the form as it is.
  const endPendingRead = (end: ReadEnd = "dropped") => {
    const read = pendingRead.current;
    if (!read) return;
    pendingRead.current = null;
    setReading(false);
    read.settle(end);
  };

  // The form sends only the file the input shows: whenever the input shows none, the form holds none.
  const dropFile = (end: ReadEnd = "dropped") => {
    endPendingRead(end);
    setForm((f) => {
      const rest = { ...f, fileId: "" };
      delete rest.file;
      return rest;
    });
  };

  // Either mode button leaves no file shown: the sequence mode has no file input, and the FASTA one
  // is built anew, also when FASTA is pressed in the FASTA mode.
  const switchMode = (next: InputMode) => {
    setMode(next);
    dropFile();
    if (next === "fasta") {
      setForm((f) => ({ ...f, inputString: "" }));
      setFileInputKey((k) => k + 1);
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
      // Changes nothing in the form, a read under way included. The window's file input never gets
      // here from a cancelled picker: it keeps its choice then and sends no change.
      setError("No file uploaded");
      return;
    }
    // Only the last choice counts.
    endPendingRead();
    let settle: (end: ReadEnd) => void = () => {};
    const settled = new Promise<ReadEnd>((resolve) => {
      settle = resolve;
    });
    const read: PendingRead = { settled, settle };
    pendingRead.current = read;
    setReading(true);
    let bytes: Uint8Array;
    try {
      bytes = await readFileBytes(file);
    } catch (error) {
      if (pendingRead.current !== read) return;
      // The input is built anew, so that it shows no file, as the form now holds none, and so that
      // choosing the same file again is a change the page hears.
      dropFile("failed");
      setFileInputKey((k) => k + 1);
      setError(fileReadFailure(file.name, error));
      return;
    }
    // Superseded: another file, Reset or a mode button has the say over the form now.
    if (pendingRead.current !== read) return;
    setForm((f) => ({ ...f, fileId: file.name, file: bytes }));
    // For measurements: when a chosen file became ready to send.
    performance.mark("file-ready");
    endPendingRead("ready");
  };

  // A large file takes a second or two to read, and a Search pressed meanwhile would send the form
  // without it. It waits instead: for the read, and for any read of a file chosen after it. When the
  // read it waited for fails, it sends nothing: the toast naming the file is its answer, and a search
  // of a form without input would only replace that toast with the command's complaint.
  const search = async () => {
    let end: ReadEnd = "ready";
    while (pendingRead.current) end = await pendingRead.current.settled;
    if (end === "failed") return;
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
