import flash.display.Sprite;

// Draws a frame of speech lines sent by the runtime: up to LINES boxes from a
// pool made at start-up, so that a frame never creates display objects and a
// line sent again unchanged costs nothing.
class SpeechView extends Sprite {
	public static inline var LINES:Int = 10;

	var pool:Array<SpeechLine> = [];
	var used:Int = 0;
	var reportError:String->Void;

	public function new(regularFont:String, boldFont:String, reportError:String->Void) {
		super();
		this.reportError = reportError;
		// In pool order: a later entry draws over an earlier one.
		for (i in 0...LINES) {
			var line = new SpeechLine(regularFont, boldFont);
			pool.push(line);
			addChild(line.root);
		}
	}

	// One line per LF-separated text line, each of tab-separated fields.
	// Returns the number of lines drawn, or -1 after a script error, whose
	// number the runtime then reads from the root.
	public function speech_frame(frame:String):Int {
		try {
			return draw(frame);
		} catch (e:flash.errors.Error) {
			// Only the number: the error's stack trace may be unavailable in
			// a player, and asking for it would raise another error here.
			reportError("error " + e.errorID);
			return -1;
		}
	}

	public function speech_hide():Bool {
		speech_frame("");
		return true;
	}

	function draw(frame:String):Int {
		var n = 0;
		if (frame != "") {
			for (line in frame.split("\n")) {
				if (n >= LINES) break;
				// Counted as used before it is touched: a frame that fails
				// part of the way leaves the entries it drew to the next
				// frame to hide.
				if (n >= used) used = n + 1;
				// A line that is refused leaves the entry free for the next.
				if (pool[n].show(line.split("\t"))) n++;
			}
		}
		for (i in n...used) pool[i].hide();
		used = n;
		return n;
	}
}
