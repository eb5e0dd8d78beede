import { describe, expect, it } from "vitest";
import {
  applyParameterInput,
  buildSearchPayload,
  initialSearchForm,
  roundHalfAwayFromZero,
  validateSearchForm,
  type SearchForm,
} from "./search";

const form = (changes: Partial<SearchForm>): SearchForm => ({ ...initialSearchForm, ...changes });

describe("validateSearchForm", () => {
  // [case, form changes, expected message or null]
  const cases: [string, Partial<SearchForm>, string | null][] = [
    // passing forms
    ["defaults with an empty sequence", {}, null],
    ["both scores emptied but a sequence typed", { minimalScore: "", maximalScore: "", inputString: "ACGT" }, null],
    ["both scores emptied but a file chosen", { minimalScore: "", maximalScore: "", fileId: "a.fasta" }, null],
    ["score 0 typed as text counts as a value", { minimalScore: "0", maximalScore: "" }, null],
    ["shift 0.5 rounds up to 1", { windowShift: "0.5" }, null],
    ["empty minimal score reads as 0", { minimalScore: "", inputString: "A" }, null],
    ["maximal score exactly 3", { maximalScore: "3" }, null],
    // each rule alone
    [
      "required",
      { minimalScore: "", maximalScore: "" },
      "Error: Sequence or File or Minimal Score (abs) or Maximal Score (abs) is required.",
    ],
    ["positive: empty shift", { windowShift: "" }, "Error: Angle and Window Shift must be greater than zero."],
    ["positive: shift 0.4 rounds to 0", { windowShift: "0.4" }, "Error: Angle and Window Shift must be greater than zero."],
    ["positive: negative angle", { angle: "-3" }, "Error: Angle and Window Shift must be greater than zero."],
    ["minimal score below 0", { minimalScore: "-0.1" }, "Error: Minimal Score (abs) must be 0 or greater."],
    ["maximal score above 3", { maximalScore: "3.01" }, "Error: Maximal Score (abs) must be 3 or less."],
    // combined, in rule order
    [
      "minimal and maximal score",
      { minimalScore: "-1", maximalScore: "5" },
      "Error: Minimal Score (abs) must be 0 or greater. Maximal Score (abs) must be 3 or less.",
    ],
    [
      "required and positive",
      { minimalScore: "", maximalScore: "", angle: "" },
      "Error: Sequence or File or Minimal Score (abs) or Maximal Score (abs) is required. Angle and Window Shift must be greater than zero.",
    ],
    [
      "positive and maximal score",
      { windowShift: "0", maximalScore: "4" },
      "Error: Angle and Window Shift must be greater than zero. Maximal Score (abs) must be 3 or less.",
    ],
  ];
  it.each(cases)("%s", (_name, changes, expected) => {
    expect(validateSearchForm(form(changes))).toBe(expected);
  });
});

describe("buildSearchPayload", () => {
  it("sends the defaults with the keys in command order and no optional keys", () => {
    const payload = buildSearchPayload(form({ inputString: "GGGAGGG" }));
    expect(JSON.stringify(payload)).toBe(
      '{"input_string":"GGGAGGG","file_id":"","window_range":10,"window_shift":2,' +
        '"minimal_score":0,"maximal_score":2,"angle":30}',
    );
  });

  it("carries the file bytes after the file name and the positions at the end", () => {
    const payload = buildSearchPayload(
      form({ fileId: "x.fasta", file: new Uint8Array([62, 65, 10]), minPosition: "100", maxPosition: "0" }),
    );
    expect(Object.keys(payload)).toEqual([
      "input_string",
      "file_id",
      "file",
      "window_range",
      "window_shift",
      "minimal_score",
      "maximal_score",
      "angle",
      "min_position",
      "max_position",
    ]);
    expect(payload).toMatchObject({ min_position: 100, max_position: 0 });
    expect(Array.from(payload.file ?? [])).toEqual([62, 65, 10]);
  });

  // [case, form changes, expected payload fields]
  const rounding: [string, Partial<SearchForm>, Record<string, unknown>][] = [
    ["halves round away from zero", { windowRange: "2.5", windowShift: "0.5", angle: "30.5" }, { window_range: 3, window_shift: 1, angle: 31 }],
    ["below a half rounds down", { windowRange: "10.4", angle: "29.49" }, { window_range: 10, angle: 29 }],
    ["negative halves round away from zero", { windowRange: "-2.5" }, { window_range: -3 }],
    ["scores are not rounded", { minimalScore: "0.25", maximalScore: "2.75" }, { minimal_score: 0.25, maximal_score: 2.75 }],
    ["an empty range is sent as 0", { windowRange: "" }, { window_range: 0 }],
    ["positions are rounded", { minPosition: "7.5", maxPosition: "99.2" }, { min_position: 8, max_position: 99 }],
  ];
  it.each(rounding)("%s", (_name, changes, expected) => {
    expect(buildSearchPayload(form(changes))).toMatchObject(expected);
  });

  it("leaves out empty or absent positions", () => {
    const payload = buildSearchPayload(form({ minPosition: "", maxPosition: undefined }));
    expect(payload).not.toHaveProperty("min_position");
    expect(payload).not.toHaveProperty("max_position");
  });

  it("rounds without producing negative zero", () => {
    expect(Object.is(roundHalfAwayFromZero(-0.4), 0)).toBe(true);
  });
});

describe("applyParameterInput", () => {
  // [case, starting values, edited key, typed text sequence, expected range and shift]
  const cases: [string, Partial<SearchForm>, "windowRange" | "windowShift" | "angle", string[], unknown, unknown][] = [
    ["a shift above the range raises the range to the number", {}, "windowShift", ["1", "12"], 12, "12"],
    ["a shift equal to the range leaves it", {}, "windowShift", ["10"], 10, "10"],
    ["a range below the shift lowers the shift", { windowShift: 4 }, "windowRange", ["3"], "3", 3],
    ["typing 15 over 10 passes through 1 and keeps the lowered shift", {}, "windowRange", ["1", "15"], "15", 1],
    ["an emptied range lowers the shift to 0", {}, "windowRange", [""], "", 0],
    ["the angle is coupled to nothing", {}, "angle", ["99"], 10, 2],
  ];
  it.each(cases)("%s", (_name, start, key, typed, range, shift) => {
    let f = form(start);
    for (const text of typed) f = applyParameterInput(f, key, text);
    expect([f.windowRange, f.windowShift]).toEqual([range, shift]);
    expect(f[key]).toBe(typed[typed.length - 1]);
  });
});
