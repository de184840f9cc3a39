import flash.text.Font;

// Start-up of the speech movie, run once by the movie's document class. The
// runtime reaches the view only through the root properties set here; the
// build unseals the document class so that its instance can take them.
// speech_stage tells the runtime how far start-up got (1 begun, 2 the
// functions in place), so that a movie stuck in between is told apart from
// one that never ran.
class Speech {
	static function main() {
		var root:Dynamic = flash.Lib.current;
		root.speech_stage = 1;
		Font.registerFont(SpeechFont);
		Font.registerFont(SpeechFontBold);
		var view = new SpeechView(new SpeechFont().fontName, new SpeechFontBold().fontName,
			function(text:String) root.speech_error = text);
		root.addChild(view);
		root.speech_frame = view.speech_frame;
		root.speech_hide = view.speech_hide;
		root.speech_stage = 2;
	}
}
