/*
 * Makes the input texts of the benchmarks from short word lists, with no data file and no system
 * randomness. text_units is the way in: on the first request for a text it calls generate, which
 * seeds an Rng from the text's enum value and has append_sentence add sentences until the fixed
 * length is reached, then keeps the result for later calls. Word lists say what is written, a
 * Style how it is punctuated, and capital gives each sentence its first letter. As every choice is
 * a draw from the one Rng, adding, dropping or reordering a draw, a word or an enum value changes
 * the texts, and figures taken before and after no longer compare.
 */
#include "texts.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace kvabench {
namespace {

using Words = std::vector<std::u16string_view>;

// Word lists written for this benchmark. English is plain ASCII but for the
// typographic apostrophe of a few contractions; the French and German lists
// lean on accented letters and on the code page's punctuation (’ « » œ —),
// which sit in both halves of its upper range.
const Words kEnglish = {
    u"the", u"of", u"and", u"to", u"in", u"is", u"that", u"for", u"it", u"as", u"was",
    u"with", u"be", u"by", u"on", u"not", u"he", u"this", u"are", u"or", u"his", u"from",
    u"at", u"which", u"but", u"have", u"an", u"had", u"they", u"you", u"were", u"their",
    u"one", u"all", u"we", u"can", u"her", u"has", u"there", u"been", u"if", u"more",
    u"when", u"will", u"would", u"who", u"so", u"no", u"river", u"morning", u"letter",
    u"window", u"market", u"garden", u"station", u"winter", u"question", u"number",
    u"people", u"water", u"history", u"system", u"program", u"table", u"record",
    u"converter", u"buffer", u"character", u"through", u"between", u"without",
    u"another", u"because", u"however", u"quickly", u"slowly", u"yesterday", u"London",
    u"Monday", u"September", u"1994", u"42", u"don’t", u"it’s", u"isn’t", u"we’re",
};

// The marks « » and — are entries of their own because this list is used with kPlain, which adds
// no quotes or dashes. They therefore fall at random and unpaired. A word listed twice, as été is,
// is drawn twice as often.
const Words kFrench = {
    u"le", u"la", u"les", u"de", u"des", u"et", u"à", u"un", u"une", u"été", u"très",
    u"déjà", u"où", u"français", u"garçon", u"hôpital", u"fenêtre", u"château", u"élève",
    u"cœur", u"œuvre", u"naïve", u"Noël", u"l’été", u"d’après", u"qu’il", u"c’est",
    u"après", u"première", u"deuxième", u"théâtre", u"forêt", u"bientôt", u"mère",
    u"père", u"frère", u"café", u"école", u"ça", u"voilà", u"Ève", u"Élodie", u"été",
    u"répété", u"écrivain", u"lumière", u"rivière", u"soirée", u"pâtisserie", u"côté",
    u"dès", u"jusqu’à", u"aujourd’hui", u"«", u"»", u"—", u"maïs", u"Œdipe", u"sûr",
};

// The words with ß make full upper-casing lengthen the text: Straße has 6 units, STRASSE 7.
const Words kGerman = {
    u"der", u"die", u"das", u"und", u"für", u"über", u"Mädchen", u"Straße", u"größer",
    u"Bär", u"schön", u"müssen", u"Käse", u"Österreich", u"Übung", u"Äpfel", u"hören",
    u"Brücke", u"Füße", u"Grüße", u"Tür", u"König", u"Gemüse", u"Frühling", u"Glück",
    u"ließ", u"weiß", u"heißt", u"Größe", u"dürfen", u"können", u"möchte", u"Bäcker",
    u"zurück", u"natürlich", u"während", u"Lösung", u"Zürich", u"München", u"Köln",
    u"fährt", u"läuft", u"schläft", u"Hähnchen", u"Würze", u"äußerst", u"Öl", u"Ähre",
};

// ΠΡΟΣΟΧΗ is in capitals throughout, so lower-casing has more to change than first letters. Words
// such as ήλιος and άνθρωπος open with an accented vowel and need the switch in capital.
const Words kGreek = {
    u"ο", u"η", u"το", u"και", u"της", u"του", u"στην", u"λόγος", u"Ελλάδα", u"καλημέρα",
    u"θάλασσα", u"ουρανός", u"άνθρωπος", u"πόλη", u"σπίτι", u"νερό", u"ήλιος", u"φίλος",
    u"γλώσσα", u"βιβλίο", u"μέρα", u"νύχτα", u"Αθήνα", u"ΠΡΟΣΟΧΗ", u"Ευρώπη", u"δρόμος",
    u"χρόνος", u"ιστορία", u"μουσική", u"ψυχή", u"ζωή", u"όμως", u"εδώ", u"τώρα",
};

// Wider than kRussian on purpose of range: the Ukrainian, Belarusian and Serbian words bring
// letters of U+0450 to U+045F such as ї, ў, ђ and џ, whose capitals lie 0x50 below and not 0x20.
const Words kCyrillic = {
    u"и", u"в", u"не", u"на", u"что", u"он", u"как", u"Россия", u"привет", u"язык",
    u"книга", u"ёлка", u"Москва", u"ЗДРАВСТВУЙТЕ", u"человек", u"время", u"город",
    u"дорога", u"вода", u"солнце", u"друг", u"история", u"музыка", u"жизнь", u"Ёж",
    u"сегодня", u"вчера", u"письмо", u"окно", u"школа", u"Украина", u"Київ", u"їжак",
    u"Беларусь", u"ўсё", u"Сербия", u"ђак", u"љубав", u"њива", u"џеп", u"ЂАК",
};

// Typographic English: the same words with the contractions that a word
// processor writes with ’, and the sentences of append_sentence's Style
// below, quoted with “ ”, with – and — between clauses and … now and then.
const Words kTypographic = {
    u"the", u"of", u"and", u"to", u"in", u"is", u"that", u"for", u"it", u"as", u"was",
    u"with", u"be", u"by", u"on", u"not", u"he", u"this", u"are", u"or", u"his", u"from",
    u"at", u"which", u"but", u"have", u"an", u"had", u"they", u"you", u"were", u"their",
    u"one", u"all", u"we", u"can", u"her", u"has", u"there", u"been", u"if", u"more",
    u"when", u"will", u"would", u"who", u"so", u"no", u"river", u"morning", u"letter",
    u"window", u"market", u"garden", u"station", u"winter", u"question", u"number",
    u"people", u"water", u"history", u"system", u"program", u"table", u"record",
    u"report", u"meeting", u"client", u"through", u"between", u"without",
    u"another", u"because", u"however", u"quickly", u"slowly", u"yesterday", u"London",
    u"Monday", u"September", u"1994", u"42", u"don’t", u"it’s", u"isn’t", u"we’re",
    u"I’m", u"can’t", u"won’t", u"that’s", u"there’s", u"didn’t",
};

// Index 0 is Polish, 1 Czech; generate pairs each index with that language's quotes.
const Words kPolishCzech[2] = {
    {u"się", u"że", u"jest", u"nie", u"być", u"który", u"właśnie", u"może", u"jeszcze", u"również",
     u"między", u"życie", u"miasto", u"ulica", u"dzień", u"wieczór", u"książka", u"źródło", u"łódź",
     u"gęś", u"pójść", u"mówić", u"często", u"trochę", u"później", u"ręka", u"głowa", u"szkoła",
     u"praca", u"kraj", u"Polska", u"Kraków", u"Gdańsk", u"Wrocław", u"język", u"słowo",
     u"wiadomość", u"w", u"i", u"na", u"do", u"to", u"z", u"od", u"po", u"przez", u"dla", u"jak"},
    {u"je", u"se", u"na", u"že", u"být", u"který", u"také", u"může", u"ještě", u"říkat", u"město",
     u"ulice", u"den", u"večer", u"kniha", u"přítel", u"dívka", u"škola", u"práce", u"země",
     u"Česko", u"Praha", u"Brno", u"jazyk", u"slovo", u"zpráva", u"čtvrtek", u"řeka", u"žena",
     u"muž", u"dobrý", u"malý", u"velký", u"hodně", u"vždycky", u"a", u"v", u"s", u"z", u"do",
     u"pro", u"jak", u"ale", u"to", u"po", u"od"},
};

// Russian words alone; ё is the one letter here from outside the run U+0410 to U+044F.
const Words kRussian = {
    u"и", u"в", u"не", u"на", u"что", u"он", u"как", u"это", u"она", u"они", u"был", u"была",
    u"сказал", u"человек", u"время", u"жизнь", u"день", u"рука", u"дело", u"глаза", u"работа",
    u"слово", u"место", u"вопрос", u"сторона", u"страна", u"мир", u"случай", u"голова",
    u"ребёнок", u"сила", u"конец", u"вид", u"система", u"часть", u"город", u"отношение",
    u"женщина", u"деньги", u"Москва", u"Россия", u"сегодня", u"хорошо", u"очень", u"теперь",
    u"ещё", u"уже", u"всё", u"с", u"к", u"по", u"за", u"из", u"от", u"для", u"но", u"так",
};

// Holds both the dotted capital İ and the dotless ı, which lie outside Latin-1.
const Words kTurkish = {
    u"ve", u"bir", u"bu", u"da", u"de", u"için", u"ile", u"çok", u"daha", u"gibi", u"olarak",
    u"kadar", u"şey", u"sonra", u"büyük", u"yıl", u"gün", u"iş", u"İstanbul", u"Türkiye",
    u"Ankara", u"çocuk", u"öğretmen", u"kitap", u"ağaç", u"güzel", u"değil", u"şimdi",
    u"görmek", u"söylemek", u"düşünmek", u"üniversite", u"ışık", u"kız", u"göz", u"yüz",
    u"dünya", u"soğuk", u"ev", u"okul", u"yol", u"su", u"ama", u"en", u"her", u"var", u"yok",
};

// Hebrew has no case, so capital hands these first letters back unchanged; the same goes for the
// Arabic and Thai lists.
const Words kHebrew = {
    u"של", u"את", u"על", u"הוא", u"היא", u"לא", u"זה", u"עם", u"כל", u"גם", u"אני", u"יש",
    u"מה", u"אבל", u"ירושלים", u"ישראל", u"ספר", u"בית", u"ילד", u"עיר", u"שפה", u"מילה",
    u"שלום", u"תודה", u"בוקר", u"ערב", u"יום", u"לילה", u"חבר", u"עבודה", u"מדינה", u"אנשים",
    u"עולם", u"מים", u"אור", u"דרך", u"שנה", u"זמן", u"אחרי", u"לפני", u"כאן", u"עכשיו",
};

const Words kArabic = {
    u"في", u"من", u"على", u"إلى", u"أن", u"هذا", u"التي", u"الذي", u"كان", u"مع", u"عن",
    u"هو", u"هي", u"لا", u"ما", u"كل", u"بين", u"بعد", u"قبل", u"العربية", u"اللغة", u"كتاب",
    u"مدينة", u"بيت", u"ولد", u"يوم", u"ليلة", u"صباح", u"مساء", u"عمل", u"دولة", u"الناس",
    u"عالم", u"ماء", u"نور", u"طريق", u"سنة", u"وقت", u"القاهرة", u"بيروت", u"قال", u"كبير",
};

// Index 0 is Lithuanian, 1 Latvian. Both take kBaltic, so generate can draw the index right in the
// call.
const Words kLithuanianLatvian[2] = {
    {u"ir", u"yra", u"kad", u"į", u"su", u"buvo", u"ne", u"tai", u"bet", u"kaip", u"jau", u"dar",
     u"labai", u"žmogus", u"diena", u"vakaras", u"knyga", u"miestas", u"gatvė", u"mokykla",
     u"darbas", u"šalis", u"Lietuva", u"Vilnius", u"kalba", u"žodis", u"ąžuolas", u"ėjo",
     u"šiandien", u"ačiū", u"gražus", u"ūkis", u"čia", u"kūrinys", u"į", u"iš", u"po", u"per"},
    {u"un", u"ir", u"ka", u"ar", u"bija", u"nav", u"tas", u"bet", u"kā", u"jau", u"vēl", u"ļoti",
     u"cilvēks", u"diena", u"vakars", u"grāmata", u"pilsēta", u"iela", u"skola", u"darbs",
     u"valsts", u"Latvija", u"Rīga", u"valoda", u"vārds", u"ģimene", u"ķēķis", u"ņemt",
     u"šodien", u"paldies", u"skaists", u"ūdens", u"čūska", u"dzīve", u"no", u"uz", u"par"},
};

// Vietnamese as code page 1258 holds it: the letters that it has whole (à á
// â ă ê ô ơ ư đ ...), and every other tone as a combining mark after its
// letter (U+0300, U+0301, U+0303, U+0309, U+0323), as Windows writes it.
const Words kVietnamese = {
    u"v\u00E0", u"cu\u0309a", u"l\u00E0", u"c\u00F3", u"kh\u00F4ng", u"ng\u01B0\u01A1\u0300i",
    u"m\u00F4\u0323t", u"nh\u01B0\u0303ng", u"\u0111\u01B0\u01A1\u0323c", u"Vi\u00EA\u0323t",
    u"Nam", u"ti\u00EA\u0301ng", u"n\u00F3i", u"v\u01A1\u0301i", u"n\u00E0y", u"cho", u"trong",
    u"c\u00E1c", u"\u0111a\u0303", u"n\u0103m", u"th\u00E0nh", u"ph\u00F4\u0301", u"H\u00E0",
    u"N\u00F4\u0323i", u"ho\u0323c", u"sinh", u"nh\u00E0", u"ng\u00E0y", u"\u0111e\u0323p",
    u"s\u00E1ch", u"n\u01B0\u01A1\u0301c", u"th\u01A1\u0300i", u"gian", u"ca\u0309m", u"\u01A1n",
    u"ch\u00FAng", u"t\u00F4i", u"ba\u0323n", u"xin", u"ch\u00E0o", u"S\u00E0i", u"Go\u0300n",
    u"\u0111i\u00EA\u0323n", u"thoa\u0323i", u"m\u01A1\u0301i", u"cu\u0303ng", u"r\u00E2\u0301t",
    u"nhi\u00EA\u0300u", u"v\u00EA\u0300", u"\u0111i",
};

// Thai: words run together within a phrase; a blank ends the phrase.
const Words kThai = {
    u"ภาษา", u"ไทย", u"ประเทศ", u"กรุงเทพ", u"คน", u"เมือง", u"บ้าน", u"น้ำ", u"ไฟ", u"รถ",
    u"ถนน", u"โรงเรียน", u"นักเรียน", u"ครู", u"หนังสือ", u"วัน", u"คืน", u"เช้า", u"เย็น",
    u"ขอบคุณ", u"สวัสดี", u"ครับ", u"ค่ะ", u"ที่", u"และ", u"ของ", u"ใน", u"เป็น", u"มี",
    u"ไม่", u"ได้", u"จะ", u"ให้", u"ว่า", u"กับ", u"แต่", u"อยู่", u"ไป", u"มา", u"ๆ",
};

// xorshift64*: a fixed sequence on every platform, unlike std::mt19937's
// distributions.
class Rng {
 public:
  // The seed must not be 0: the shifts and XORs would keep the state at 0 and every draw would
  // give 0. The constant that generate adds keeps a text numbered 0 clear of that.
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  // Gives a number from 0 to n - 1 and moves the state on by one step. n must not be 0, as it is
  // the divisor; callers test a Style's odds for 0 first. The upper half of the product is used
  // because the low bits of this generator are the weaker ones. The remainder favours small
  // results slightly, which does not matter for lists of under a hundred words.
  std::uint32_t below(std::uint32_t n) {
    s_ ^= s_ >> 12;
    s_ ^= s_ << 25;
    s_ ^= s_ >> 27;
    return static_cast<std::uint32_t>(((s_ * 0x2545F4914F6CDD1Dull) >> 32) % n);
  }

 private:
  std::uint64_t s_;
};

// Capitals of the lower-case letters that start sentences, so that the
// generator needs no case mapping of its own (that is what is measured).
char16_t capital(char16_t c) {
  // Letters that no rule below covers come back as they are, so a sentence may open in lower case:
  // że and čtvrtek keep their small first letter.
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  // The Latin-1 letters, à (0xE0) to À (0xC0) for example. 0xF7 is the division sign, not a
  // letter; ß (0xDF) and ÿ (0xFF) lie outside the range because their capitals are not 0x20 below.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char16_t>(c - 0x20);
  // 0x03C2 is the final sigma; 0x20 below it is 0x03A2, which is no character.
  if (c >= 0x03B1 && c <= 0x03C9 && c != 0x03C2) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x0430 && c <= 0x044F) return static_cast<char16_t>(c - 0x20);
  // ё (0x0451) becomes Ё (0x0401).
  if (c >= 0x0450 && c <= 0x045F) return static_cast<char16_t>(c - 0x50);
  switch (c) {
    // The accented Greek vowels have no common distance to their capitals: ά is 0x26 above Ά, ό
    // 0x40 above Ό.
    case 0x03AC: return 0x0386;
    case 0x03AD: return 0x0388;
    case 0x03AE: return 0x0389;
    case 0x03AF: return 0x038A;
    case 0x03CC: return 0x038C;
    case 0x03CD: return 0x038E;
    case 0x03CE: return 0x038F;
    case 0x0153: return 0x0152;
    default: return c;
  }
}

// How a language punctuates: its quotes (around a word, or for English a
// whole sentence), its dash between clauses, comma, full stop and question
// mark, what stands between words, and how often each comes (1 in n, 0 for
// never).
struct Style {
  // A dash or comma takes the place of the space between two words, so it must bring its own
  // blanks.
  std::u16string_view open = u"", close = u"", dash = u"";
  std::u16string_view comma = u", ", stop = u".", question = u"?", space = u" ";
  // quote_in counts sentences when quote_sentence is set; otherwise the odds are 1 in 8 * quote_in
  // for each word after the first.
  std::uint32_t quote_in = 0, dash_in = 0, ellipsis_in = 0;
  bool quote_sentence = false;
};

const Style kPlain = {};
// The values go by position, so a member added or moved in Style shifts them in all the styles
// below.
const Style kTypographicStyle = {u"“", u"”", u" – ", u", ", u".", u"?", u" ", 6, 6, 30, true};
const Style kPolishStyle = {u"„", u"”", u" – ", u", ", u".", u"?", u" ", 6, 6, 0, false};
// Differs from the Polish style in the closing quote alone.
const Style kCzechStyle = {u"„", u"“", u" – ", u", ", u".", u"?", u" ", 6, 6, 0, false};
const Style kGuillemets = {u"«", u"»", u" — ", u", ", u".", u"?", u" ", 6, 6, 0, false};
const Style kCurly = {u"“", u"”", u" – ", u", ", u".", u"?", u" ", 6, 6, 0, false};
const Style kBaltic = {u"„", u"“", u" – ", u", ", u".", u"?", u" ", 6, 6, 0, false};
const Style kArabicStyle = {u"«", u"»", u" – ", u"، ", u".", u"؟", u" ", 6, 8, 0, false};
// The empty space selects the Thai spacing in append_sentence. With stop and question empty too,
// the blank that closes each sentence is what ends the phrase.
const Style kThaiStyle = {u"", u"", u"", u" ", u"", u"", u"", 0, 0, 0, false};

// One sentence of 5 to 14 words from one list: a capital first letter, a
// comma now and then, a full stop and a blank; quotes and dashes by style.
void append_sentence(std::u16string& out, const Words& words, Rng& rng, const Style& st = kPlain) {
  // Ranges from 5 to 14. The dash draw below relies on the lower bound, since it passes n - 3 to
  // Rng::below.
  const std::uint32_t n = 5 + rng.below(10);
  const bool quoted = st.quote_sentence && st.quote_in != 0 && rng.below(st.quote_in) == 0;
  // The dash follows word number dash_at, from 2 to n - 2, so at least two words stand on either
  // side: with n = 5 it comes after word 2 or 3. The value n means no dash, because the loop ends
  // before it compares the last word.
  const std::uint32_t dash_at = st.dash_in != 0 && rng.below(st.dash_in) == 0 ? 2 + rng.below(n - 3) : n;
  if (quoted) out.append(st.open);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::u16string_view w = words[rng.below(static_cast<std::uint32_t>(words.size()))];
    // With quote_in = 6 this is 1 word in 48. The first word is left out, and no draw is made for
    // it.
    const bool quote_word = !st.quote_sentence && st.quote_in != 0 && i > 0 && rng.below(st.quote_in * 8) == 0;
    if (quote_word) out.append(st.open);
    if (i == 0) {
      // Needs a non-empty word whose first character is a single UTF-16 unit, so no list may hold
      // an empty string.
      out.push_back(capital(w.front()));
      out.append(w.substr(1));
    } else {
      out.append(w);
    }
    // Closed before the separator is written, so a comma or dash falls outside the quotes.
    if (quote_word) out.append(st.close);
    // The last word gets no separator; the full stop follows it directly.
    if (i + 1 == n) break;
    // Tested in this order so that a dash replaces the comma or blank. Without a space of its own,
    // a style gets a blank after about one word in three and its comma is not used; otherwise one
    // gap in eight takes the comma.
    if (i + 1 == dash_at) out.append(st.dash);
    else if (st.space.empty()) out.append(rng.below(3) == 0 ? u" " : u"");
    else out.append(rng.below(8) == 0 ? st.comma : st.space);
  }
  // The question mark is drawn for when no ellipsis was written, so a sentence ends in one of the
  // three.
  if (st.ellipsis_in != 0 && rng.below(st.ellipsis_in) == 0) out.append(u"…");
  else out.append(rng.below(12) == 0 ? st.question : st.stop);
  // After the stop, so that a quoted sentence reads “It was.” with the stop inside.
  if (quoted) out.append(st.close);
  out.push_back(u' ');
  if (rng.below(6) == 0) out.push_back(u'\n');
}

std::u16string generate(Text t) {
  // A different seed for each text, so that two texts sharing a list and style would still differ.
  Rng rng(0x4B5641 + static_cast<std::uint64_t>(t));
  std::u16string out;
  // The last sentence may run past kTextUnits; the extra room holds it without moving the string.
  out.reserve(kTextUnits + 256);
  while (out.size() < kTextUnits) {
    switch (t) {
      case Text::English:
        append_sentence(out, kEnglish, rng);
        break;
      case Text::FrenchGerman:
        append_sentence(out, rng.below(2) == 0 ? kFrench : kGerman, rng);
        break;
      case Text::Greek:
        append_sentence(out, kGreek, rng, kGuillemets);
        break;
      case Text::Cyrillic:
        append_sentence(out, kCyrillic, rng);
        break;
      case Text::TypographicEnglish:
        append_sentence(out, kTypographic, rng, kTypographicStyle);
        break;
      case Text::PolishCzech: {
        // Drawn once and kept, because the list and the quotes must be of the same language.
        const bool polish = rng.below(2) == 0;
        append_sentence(out, kPolishCzech[polish ? 0 : 1], rng, polish ? kPolishStyle : kCzechStyle);
        break;
      }
      case Text::Russian:
        append_sentence(out, kRussian, rng, kGuillemets);
        break;
      case Text::Turkish:
        append_sentence(out, kTurkish, rng, kCurly);
        break;
      case Text::Hebrew:
        append_sentence(out, kHebrew, rng, kCurly);
        break;
      case Text::Arabic:
        append_sentence(out, kArabic, rng, kArabicStyle);
        break;
      case Text::LithuanianLatvian:
        append_sentence(out, kLithuanianLatvian[rng.below(2)], rng, kBaltic);
        break;
      case Text::Vietnamese:
        append_sentence(out, kVietnamese, rng, kCurly);
        break;
      case Text::Thai:
        append_sentence(out, kThai, rng, kThaiStyle);
        break;
      case Text::GreekCyrillic:
        append_sentence(out, rng.below(2) == 0 ? kGreek : kRussian, rng, kGuillemets);
        break;
      case Text::Mixed: {
        // A third each of Latin (English or French), Greek and Cyrillic.
        static const std::array<const Words*, 4> kLists = {&kEnglish, &kFrench, &kGreek, &kCyrillic};
        // Six values for four lists: 0 is English, 1 French, 2 and 3 Greek, 4 and 5 Cyrillic. For
        // example k = 3 picks index 2 and k = 5 index 3.
        std::uint32_t k = rng.below(6);
        append_sentence(out, *kLists[k < 2 ? k : (k < 4 ? 2 : 3)], rng);
        break;
      }
    }
  }
  // Cuts the last sentence wherever the length falls, even inside a word. The benchmarks take
  // exactly kTextUnits units and expect one byte for each in a code page, so the words must stay
  // within characters of one UTF-16 unit.
  out.resize(kTextUnits);
  return out;
}

}  // namespace

// The names become part of the benchmark names, by which the summary looks up its rates, so they
// must differ from one another. They also fill a column 13 characters wide, which GreekCyrillic
// just fits and TypographicEnglish would not.
std::string_view text_name(Text t) {
  switch (t) {
    case Text::English: return "English";
    case Text::FrenchGerman: return "FrenchGerman";
    case Text::Greek: return "Greek";
    case Text::Cyrillic: return "Cyrillic";
    case Text::Mixed: return "Mixed";
    case Text::TypographicEnglish: return "TypoEnglish";
    case Text::PolishCzech: return "PolishCzech";
    case Text::Russian: return "Russian";
    case Text::Turkish: return "Turkish";
    case Text::Hebrew: return "Hebrew";
    case Text::Arabic: return "Arabic";
    case Text::LithuanianLatvian: return "LithLatvian";
    case Text::Vietnamese: return "Vietnamese";
    case Text::Thai: return "Thai";
    case Text::GreekCyrillic: return "GreekCyrillic";
  }
  // Reached for a value that has no case above; a new Text needs a case here and one in generate,
  // whose loop would otherwise never end.
  return "?";
}

// The reference stays valid for the rest of the run, since std::map does not move its elements
// when others are added; the benchmarks keep pointers into these strings. The map has no lock, so
// calls must not overlap between threads. Nor may a static initialiser of another source file call
// this, as the word lists might still be empty.
const std::u16string& text_units(Text t) {
  static std::map<Text, std::u16string> texts;
  auto it = texts.find(t);
  if (it == texts.end()) it = texts.emplace(t, generate(t)).first;
  return it->second;
}

std::size_t non_ascii_units(Text t) {
  std::size_t n = 0;
  // Each comparison adds 0 or 1. The first call for a text also generates it, so the listing that
  // main prints before the runs keeps that work out of the timings.
  for (char16_t u : text_units(t)) n += u >= 0x80;
  return n;
}

}  // namespace kvabench
