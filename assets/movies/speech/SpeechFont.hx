// The regular weight of the speech lines' text. The range is the set of
// characters the runtime's layout measures (every other character reaches the
// movie as "?"), so the advance widths it sizes boxes with are those drawn here.
@:font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
	" -~\u00A0-\u00FF\u2013\u2014\u2018\u2019\u201C\u201D\u2022\u2026\u25A0\u25B2\u25CF\u2605\u260E\u2620\u2660\u2663\u2665\u2666\u266A\u2691\u2694\u26A0\u2709\u2713\u2717")
class SpeechFont extends flash.text.Font {}
