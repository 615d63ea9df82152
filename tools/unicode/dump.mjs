// Writes one flag byte per code point 0..U+10FFFF (bit 0: printable, bit 1:
// Grapheme_Extend), worked out straight from the package's per-category code
// point lists, for the whole-code-space test of the generated tables.
//
//   node tools/unicode/dump.mjs OUTPUT
//
// Printability is derived from the general category that each code point gets
// from all thirty category lists, not from the lists that generate.mjs merges:
// the lists must give every code point exactly one category.

import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const output = process.argv[2];
if (!output) {
  console.error('usage: node dump.mjs OUTPUT');
  process.exit(2);
}

const here = dirname(fileURLToPath(import.meta.url));
const data = join(here, 'node_modules', '@unicode', 'unicode-16.0.0');
const SIZE = 0x110000;

async function codePoints(property) {
  const module = await import(pathToFileURL(join(data, property, 'code-points.mjs')));
  return module.default;
}

// Category name in the package, short alias, printable.
const CATEGORIES = [
  ['Uppercase_Letter', 'Lu', true], ['Lowercase_Letter', 'Ll', true],
  ['Titlecase_Letter', 'Lt', true], ['Modifier_Letter', 'Lm', true],
  ['Other_Letter', 'Lo', true], ['Nonspacing_Mark', 'Mn', true],
  ['Spacing_Mark', 'Mc', true], ['Enclosing_Mark', 'Me', true],
  ['Decimal_Number', 'Nd', true], ['Letter_Number', 'Nl', true],
  ['Other_Number', 'No', true], ['Connector_Punctuation', 'Pc', true],
  ['Dash_Punctuation', 'Pd', true], ['Open_Punctuation', 'Ps', true],
  ['Close_Punctuation', 'Pe', true], ['Initial_Punctuation', 'Pi', true],
  ['Final_Punctuation', 'Pf', true], ['Other_Punctuation', 'Po', true],
  ['Math_Symbol', 'Sm', true], ['Currency_Symbol', 'Sc', true],
  ['Modifier_Symbol', 'Sk', true], ['Other_Symbol', 'So', true],
  ['Space_Separator', 'Zs', false], ['Line_Separator', 'Zl', false],
  ['Paragraph_Separator', 'Zp', false], ['Control', 'Cc', false],
  ['Format', 'Cf', false], ['Surrogate', 'Cs', false],
  ['Private_Use', 'Co', false], ['Unassigned', 'Cn', false],
];

const category = new Int8Array(SIZE).fill(-1);
for (const [index, [name, alias]] of CATEGORIES.entries()) {
  for (const cp of await codePoints(join('General_Category', name))) {
    if (category[cp] !== -1) {
      throw new Error(`U+${cp.toString(16)} is both ${CATEGORIES[category[cp]][1]} and ${alias}`);
    }
    category[cp] = index;
  }
}

const flags = new Uint8Array(SIZE);
for (let cp = 0; cp < SIZE; cp++) {
  if (category[cp] === -1) throw new Error(`U+${cp.toString(16)} has no general category`);
  if (CATEGORIES[category[cp]][2] || cp === 0x20) flags[cp] |= 1;
}
for (const cp of await codePoints(join('Binary_Property', 'Grapheme_Extend'))) flags[cp] |= 2;

writeFileSync(output, flags);
