import { describe, expect, it } from "vitest";
import { initialSequenceText, settingsLines, toRunSettings } from "./details";
import type { Evaluation } from "./types";

const evaluation = (changes: Partial<Evaluation> = {}): Evaluation => ({
  id: 7,
  input_string: "ACGTACGTAAGGG",
  window_range: 10,
  angle: 30,
  radius: 3.0,
  window_shift: 2,
  minimal_score: 0.5,
  maximal_score: 3,
  file: null,
  min_position: null,
  max_position: null,
  ...changes,
});

describe("run settings", () => {
  it("converts the keys to camelCase and keeps the values", () => {
    expect(toRunSettings(evaluation({ min_position: 100 }))).toEqual({
      id: 7,
      inputString: "ACGTACGTAAGGG",
      windowRange: 10,
      angle: 30,
      radius: 3,
      windowShift: 2,
      minimalScore: 0.5,
      maximalScore: 3,
      file: null,
      minPosition: 100,
      maxPosition: null,
    });
  });

  const base = [
    ["Window Range:", "10"],
    ["Angle:", "30°"],
    ["Radius:", "3"],
    ["Window Shift:", "2"],
    ["Min Score:", "0.5"],
    ["Max Score:", "3"],
  ];
  // [case, evaluation changes, lines after the six fixed ones]
  const cases: [string, Partial<Evaluation>, string[][]][] = [
    ["no positions", {}, []],
    ["a minimum position only", { min_position: 100 }, [["Min Position:", "100"]]],
    ["a minimum position of 0 is not shown", { min_position: 0, max_position: 0 }, []],
    ["both positions", { min_position: 5, max_position: 900 }, [["Min Position:", "5"], ["Max Position:", "900"]]],
  ];
  it.each(cases)("%s", (_name, changes, extra) => {
    expect(settingsLines(toRunSettings(evaluation(changes)))).toEqual([...base, ...extra]);
  });

  it("shows the labels without values before the first answer", () => {
    expect(settingsLines(null).map(([label, value]) => `${label} ${value}`)).toEqual([
      "Window Range: ",
      "Angle: °",
      "Radius: ",
      "Window Shift: ",
      "Min Score: ",
      "Max Score: ",
    ]);
  });

  it.each([
    ["typed input in full", { input_string: "ACGTACGTAAGGG" }, "ACGTACGTAAGGG"],
    ["the stored file for a FASTA run", { input_string: "", file: "/data/com.morvat.desktop/x.fasta" }, "/data/com.morvat.desktop/x.fasta"],
    ["nothing when neither is there", { input_string: "", file: null }, ""],
  ] as [string, Partial<Evaluation>, string][])("initial sequence: %s", (_name, changes, text) => {
    expect(initialSequenceText(toRunSettings(evaluation(changes)))).toBe(text);
  });
});
