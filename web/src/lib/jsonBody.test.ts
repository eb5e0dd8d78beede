import { describe, expect, it } from "vitest";
import { jsonBody } from "./jsonBody";

// The text the request had when the file was a plain list of numbers, as UTF-8 bytes (held in a
// Buffer, which compares byte for byte whatever realm made the arrays).
function plainText(value: unknown): Buffer {
  return Buffer.from(
    JSON.stringify(value, (_key, item: unknown) => (item instanceof Uint8Array ? Array.from(item) : item)),
    "utf8",
  );
}

// Copies each part as it comes: a part's buffer is reused for a later part.
function copied(parts: Iterable<Uint8Array>): Uint8Array[] {
  return Array.from(parts, (part) => part.slice());
}

function joined(parts: Iterable<Uint8Array>): Buffer {
  return Buffer.concat(copied(parts));
}

const allBytes = Uint8Array.from({ length: 256 }, (_, i) => i);
const fasta = new TextEncoder().encode(">chr test\nGGGTTAGGGTTAGGG\nacgtn\n");

describe("jsonBody", () => {
  // [case, value]
  const cases: [string, unknown][] = [
    ["an empty file", { payload: { input_string: "", file_id: "e.fasta", file: new Uint8Array(0), angle: 30 } }],
    ["every byte value", { payload: { file_id: "all.bin", file: allBytes, window_range: 25 } }],
    ["a FASTA file among the other keys", { payload: { input_string: "", file_id: "x.fasta", file: fasta, minimal_score: 1.5 } }],
    ["no file at all", { payload: { input_string: "GGGAGGG", file_id: "" } }],
    [
      "texts that need escapes and several UTF-8 lengths",
      { payload: { input_string: 'q"\\\n\t\u0000é€😀', file_id: "\u0000bytes:0:", file: new Uint8Array([7]) } },
    ],
    ["several arrays, nested and in lists", { a: [new Uint8Array([1, 2]), { b: new Uint8Array([]) }], c: new Uint8Array([255]) }],
    ["a bare array", new Uint8Array([10, 100, 0])],
  ];

  it.each(cases)("%s: the parts joined are the plain request's text, at any part size", (_name, value) => {
    const expected = plainText(value);
    for (const partBytes of [16, 17, 23, 1 << 20]) {
      const body = jsonBody(value, partBytes);
      const parts = copied(body.parts);
      expect(joined(parts).equals(expected)).toBe(true);
      expect(body.length).toBeGreaterThanOrEqual(expected.length);
      for (const part of parts) {
        expect(part.length).toBeGreaterThan(0);
        expect(part.length).toBeLessThanOrEqual(partBytes + 3);
      }
      // Written anew on every iteration.
      expect(joined(body.parts).equals(expected)).toBe(true);
    }
  });

  it("writes a large file in parts of about the asked size, the number texts cut nowhere", () => {
    const file = new Uint8Array(300000);
    for (let i = 0; i < file.length; i += 1) file[i] = (i * 7919) % 256;
    const value = { payload: { input_string: "", file_id: "big.fasta", file } };
    const body = jsonBody(value, 65536);
    const parts = copied(body.parts);
    expect(joined(parts).equals(plainText(value))).toBe(true);
    // Every byte takes at most four characters: the announced length holds for any content.
    expect(body.length).toBeLessThanOrEqual(plainText(value).length + file.length + 200);
    expect(parts.length).toBeGreaterThan(10);
    for (const part of parts.slice(0, -1)) expect(part.length).toBeGreaterThanOrEqual(65536 - 4);
  });

  it("refuses a value that has no JSON form", () => {
    expect(() => jsonBody(undefined)).toThrow(TypeError);
  });
});
