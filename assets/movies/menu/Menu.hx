import flash.text.Font;

// Start-up of the menu movie, run once by the movie's document class. The
// runtime reaches the view only through the two root properties set here
// ("root.orvix_set", "root.orvix_hide"); the build unseals the document
// class so that its instance can take them.
class Menu {
	static function main() {
		Font.registerFont(MenuFont);
		Font.registerFont(MenuFontBold);
		var view = new MenuView(new MenuFont().fontName, new MenuFontBold().fontName);
		var root:Dynamic = flash.Lib.current;
		root.addChild(view);
		root.orvix_set = view.orvix_set;
		root.orvix_hide = view.orvix_hide;
	}
}
