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

const Words kFrench = {
    u"le", u"la", u"les", u"de", u"des", u"et", u"à", u"un", u"une", u"été", u"très",
    u"déjà", u"où", u"français", u"garçon", u"hôpital", u"fenêtre", u"château", u"élève",
    u"cœur", u"œuvre", u"naïve", u"Noël", u"l’été", u"d’après", u"qu’il", u"c’est",
    u"après", u"première", u"deuxième", u"théâtre", u"forêt", u"bientôt", u"mère",
    u"père", u"frère", u"café", u"école", u"ça", u"voilà", u"Ève", u"Élodie", u"été",
    u"répété", u"écrivain", u"lumière", u"rivière", u"soirée", u"pâtisserie", u"côté",
    u"dès", u"jusqu’à", u"aujourd’hui", u"«", u"»", u"—", u"maïs", u"Œdipe", u"sûr",
};

const Words kGerman = {
    u"der", u"die", u"das", u"und", u"für", u"über", u"Mädchen", u"Straße", u"größer",
    u"Bär", u"schön", u"müssen", u"Käse", u"Österreich", u"Übung", u"Äpfel", u"hören",
    u"Brücke", u"Füße", u"Grüße", u"Tür", u"König", u"Gemüse", u"Frühling", u"Glück",
    u"ließ", u"weiß", u"heißt", u"Größe", u"dürfen", u"können", u"möchte", u"Bäcker",
    u"zurück", u"natürlich", u"während", u"Lösung", u"Zürich", u"München", u"Köln",
    u"fährt", u"läuft", u"schläft", u"Hähnchen", u"Würze", u"äußerst", u"Öl", u"Ähre",
};

const Words kGreek = {
    u"ο", u"η", u"το", u"και", u"της", u"του", u"στην", u"λόγος", u"Ελλάδα", u"καλημέρα",
    u"θάλασσα", u"ουρανός", u"άνθρωπος", u"πόλη", u"σπίτι", u"νερό", u"ήλιος", u"φίλος",
    u"γλώσσα", u"βιβλίο", u"μέρα", u"νύχτα", u"Αθήνα", u"ΠΡΟΣΟΧΗ", u"Ευρώπη", u"δρόμος",
    u"χρόνος", u"ιστορία", u"μουσική", u"ψυχή", u"ζωή", u"όμως", u"εδώ", u"τώρα",
};

const Words kCyrillic = {
    u"и", u"в", u"не", u"на", u"что", u"он", u"как", u"Россия", u"привет", u"язык",
    u"книга", u"ёлка", u"Москва", u"ЗДРАВСТВУЙТЕ", u"человек", u"время", u"город",
    u"дорога", u"вода", u"солнце", u"друг", u"история", u"музыка", u"жизнь", u"Ёж",
    u"сегодня", u"вчера", u"письмо", u"окно", u"школа", u"Украина", u"Київ", u"їжак",
    u"Беларусь", u"ўсё", u"Сербия", u"ђак", u"љубав", u"њива", u"џеп", u"ЂАК",
};

// xorshift64*: a fixed sequence on every platform, unlike std::mt19937's
// distributions.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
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
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x03B1 && c <= 0x03C9 && c != 0x03C2) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x0430 && c <= 0x044F) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x0450 && c <= 0x045F) return static_cast<char16_t>(c - 0x50);
  switch (c) {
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

// One sentence of 5 to 14 words from one list: a capital first letter, a
// comma now and then, a full stop and a blank.
void append_sentence(std::u16string& out, const Words& words, Rng& rng) {
  const std::uint32_t n = 5 + rng.below(10);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::u16string_view w = words[rng.below(static_cast<std::uint32_t>(words.size()))];
    if (i == 0) {
      out.push_back(capital(w.front()));
      out.append(w.substr(1));
    } else {
      out.append(w);
    }
    if (i + 1 < n) out.append(rng.below(8) == 0 ? u", " : u" ");
  }
  out.append(rng.below(12) == 0 ? u"? " : u". ");
  if (rng.below(6) == 0) out.push_back(u'\n');
}

std::u16string generate(Text t) {
  Rng rng(0x4B5641 + static_cast<std::uint64_t>(t));
  std::u16string out;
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
        append_sentence(out, kGreek, rng);
        break;
      case Text::Cyrillic:
        append_sentence(out, kCyrillic, rng);
        break;
      case Text::Mixed: {
        // A third each of Latin (English or French), Greek and Cyrillic.
        static const std::array<const Words*, 4> kLists = {&kEnglish, &kFrench, &kGreek, &kCyrillic};
        std::uint32_t k = rng.below(6);
        append_sentence(out, *kLists[k < 2 ? k : (k < 4 ? 2 : 3)], rng);
        break;
      }
    }
  }
  out.resize(kTextUnits);
  return out;
}

}  // namespace

std::string_view text_name(Text t) {
  switch (t) {
    case Text::English: return "English";
    case Text::FrenchGerman: return "FrenchGerman";
    case Text::Greek: return "Greek";
    case Text::Cyrillic: return "Cyrillic";
    case Text::Mixed: return "Mixed";
  }
  return "?";
}

const std::u16string& text_units(Text t) {
  static const std::array<std::u16string, 5> kTexts = {generate(Text::English), generate(Text::FrenchGerman),
                                                       generate(Text::Mixed), generate(Text::Greek),
                                                       generate(Text::Cyrillic)};
  return kTexts[static_cast<std::size_t>(t)];
}

std::size_t non_ascii_units(Text t) {
  std::size_t n = 0;
  for (char16_t u : text_units(t)) n += u >= 0x80;
  return n;
}

}  // namespace kvabench
