// The page's folding of text for search, the same as the program's: compatibility decomposition
// with case folding, every combining mark removed, and the Latin letters that carry their mark
// inside them replaced by their bare letters, so that the top result and the letters agree with
// what the program found ("Søren" for "soren", "Łódź" for "lodz", "straße" for "strasse").

const INNER_MARKS: Record<string, string> = {
  'ı': 'i', 'æ': 'ae', 'œ': 'oe', 'ø': 'o', 'ł': 'l', 'đ': 'd', 'ð': 'd', 'þ': 'th', 'ß': 'ss', 'ſ': 's',
};

export function searchFold(text: string): string {
  return text.normalize('NFKD').toLowerCase().normalize('NFKD').replace(/\p{Mn}/gu, '')
    .replace(/[ıæœøłđðþßſ]/g, (letter) => INNER_MARKS[letter]);
}
